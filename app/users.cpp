/*
 * Defines the one friend list that both button handlers share.
 */
#include "app/users.h"

TUsers Users;
