#pragma once

#include "friends/friend_record.h"

// The friends of the last search that got a reply, in the reply's order. Filled by the
// search, read by the save; empty at start-up and released when the program ends.
extern TUsers Users;
