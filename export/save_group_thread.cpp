#include "export/save_group_thread.h"

#include "base/quiet_thread.h"
#include "export/unfinished_file.h"

#include <exception>
#include <utility>

namespace vkf {

namespace {

// Lists waiting for the thread beyond this make the caller wait: a dozen lists of 5,000 friends,
// hundreds of common ones.
constexpr std::size_t most_queued_bytes = std::size_t{4} << 20;

}  // namespace

SaveGroupThread::SaveGroupThread(GroupFlushes flushes)
    : group_(std::move(flushes)), thread_(start_quiet_thread([this] { work(); })) {}

SaveGroupThread::~SaveGroupThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SaveGroupThread::add(std::string key, std::string path, std::string text) {
    std::unique_lock lock(mutex_);
    // One list always fits, however long.
    done_.wait(lock, [this] { return jobs_.empty() || queued_bytes_ < most_queued_bytes; });
    queued_bytes_ += text.size();
    jobs_.push_back(Job{std::move(key), std::move(path), std::move(text)});
    ++unsealed_;
    lock.unlock();
    wake_.notify_one();
}

void SaveGroupThread::seal() {
    {
        const std::lock_guard lock(mutex_);
        if (!seal_locked()) {
            return;
        }
    }
    wake_.notify_one();
}

// Ends the group of the lists handed over since the last seal, if any; the caller holds the lock
// and wakes the thread.
bool SaveGroupThread::seal_locked() {
    if (unsealed_ == 0) {
        return false;
    }
    jobs_.push_back(Job{{}, {}, {}, true});
    unsealed_ = 0;
    ++sealed_;
    return true;
}

std::vector<GroupMember> SaveGroupThread::put_in_place() {
    std::unique_lock lock(mutex_);
    if (sealed_ == 0) {
        if (!seal_locked()) {
            return {};
        }
        wake_.notify_one();
    }
    done_.wait(lock, [this] { return !ended_.empty(); });
    std::vector<GroupMember> ended = std::move(ended_.front());
    ended_.pop_front();
    --sealed_;
    return ended;
}

void SaveGroupThread::work() {
    signals_held_on_this_thread();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (stopping_) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        if (job.seals) {
            std::vector<GroupMember> ended = flush();
            lock.lock();
            ended_.push_back(std::move(ended));
        } else {
            write(job);
            lock.lock();
            queued_bytes_ -= job.text.size();
        }
        done_.notify_all();
    }
}

void SaveGroupThread::write(Job& job) {
    try {
        group_.add(job.key, job.path, job.text);
        written_.push_back(Written{std::move(job.key), std::nullopt});
    } catch (const std::exception& error) {
        written_.push_back(Written{std::move(job.key), error.what()});
    }
}

// The group put in place, with the lists that failed before it in their turns.
std::vector<GroupMember> SaveGroupThread::flush() {
    std::vector<GroupMember> in_group;
    try {
        in_group = group_.put_in_place();
    } catch (const std::exception& error) {
        // Only memory can fail here; the group's hidden files are gone with it.
        for (const Written& list : written_) {
            if (!list.failure) {
                in_group.push_back(GroupMember{list.key, error.what()});
            }
        }
    }
    std::vector<GroupMember> ended;
    ended.reserve(written_.size());
    std::size_t next = 0;
    for (Written& list : written_) {
        if (list.failure || next >= in_group.size()) {
            ended.push_back(GroupMember{std::move(list.key), std::move(list.failure)});
        } else {
            ended.push_back(std::move(in_group[next++]));
        }
    }
    written_.clear();
    return ended;
}

}  // namespace vkf
