#pragma once
// What a file carries besides its bytes, mode and owner: extended attributes, the POSIX ACLs
// (system.posix_acl_access) among them. A file that replaces another must carry the same, or the
// list would let in whom the old file kept out.

namespace vkf {

// Gives the file open as `to` the extended attributes of the file open as `from`, and takes from
// it the user attributes and the access ACL that `from` lacks (a folder's default ACL gives every
// new file one). Other attributes `to` has of its own (security labels the system gives new files)
// stay. True when `to` ends up carrying all of `from`'s; false when any could not be read, set or
// taken away, and the caller must keep the old file instead.
bool copy_extended_attributes(int from, int to);

}  // namespace vkf
