#pragma once
// Save groups (save_group.h) written on a thread of their own: the run reads the next reply while
// the lists before it go to their hidden files, and a group sealed is put in place there while
// the next one gathers.
#include "export/save_group.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vkf {

class SaveGroupThread {
  public:
    explicit SaveGroupThread(GroupFlushes flushes = disk_flushes());
    SaveGroupThread(const SaveGroupThread&) = delete;
    SaveGroupThread& operator=(const SaveGroupThread&) = delete;
    SaveGroupThread(SaveGroupThread&&) = delete;
    SaveGroupThread& operator=(SaveGroupThread&&) = delete;
    // Lists handed over and not yet written are dropped; what was not put in place is removed.
    ~SaveGroupThread();

    // Hands a list over to be written aside as SaveGroup::add writes it. A list that cannot be
    // written fails in its turn among the ones its group hands back. Waits while the lists not
    // yet written hold more than a few megabytes, so memory never follows a slow disk.
    void add(std::string key, std::string path, std::string text);

    // Makes the lists handed over since the last seal a group, put in place once they are written
    // while the next lists are handed over.
    void seal();

    // How each list of the oldest group sealed and not yet handed back ended, in the order handed
    // over; with none sealed, the lists handed over since are sealed and waited for.
    std::vector<GroupMember> put_in_place();

  private:
    // A list to write, or, with no path, the end of a group.
    struct Job {
        std::string key;
        std::string path;
        std::string text;
        bool seals = false;
    };
    // A list handed over: its failure to be written, or none when it is in the group.
    struct Written {
        std::string key;
        std::optional<std::string> failure;
    };

    bool seal_locked();
    void work();
    void write(Job& job);
    std::vector<GroupMember> flush();

    SaveGroup group_;               // touched only by the thread
    std::vector<Written> written_;  // the thread's: the group's lists so far
    std::mutex mutex_;
    std::condition_variable wake_;  // the thread: a job, or the end
    std::condition_variable done_;  // the caller: room in the queue, or a group put in place
    std::deque<Job> jobs_;
    std::size_t queued_bytes_ = 0;
    std::size_t unsealed_ = 0;  // lists handed over since the last seal
    std::size_t sealed_ = 0;    // groups sealed and not yet handed back
    std::deque<std::vector<GroupMember>> ended_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vkf
