#include "export/save_group_thread.h"

#include <csignal>
#include <exception>
#include <utility>

#include <pthread.h>

namespace vkf {

namespace {

// Lists waiting for the thread beyond this make the caller wait: a dozen lists of 5,000 friends,
// hundreds of common ones.
constexpr std::size_t most_queued_bytes = std::size_t{4} << 20;

// Starts `work` on a new thread with every signal blocked (it inherits the mask), so Ctrl-C and
// the like are always taken by the thread that asks the service and watches for a stop.
template <typename Work>
std::thread thread_without_signals(Work work) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        std::thread thread(std::move(work));
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return thread;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
}

}  // namespace

SaveGroupThread::SaveGroupThread(GroupFlushes flushes)
    : flushes_(std::move(flushes)), gathering_{std::make_unique<SaveGroup>(flushes_), {}} {
    writer_ = thread_without_signals([this] { write_lists(); });
    try {
        flusher_ = thread_without_signals([this] { put_groups_in_place(); });
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_writer_.notify_one();
        writer_.join();
        throw;
    }
}

SaveGroupThread::~SaveGroupThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_writer_.notify_one();
    wake_flusher_.notify_one();
    done_.notify_all();
    writer_.join();
    flusher_.join();
}

void SaveGroupThread::add(std::string key, std::string path, std::string text) {
    std::unique_lock lock(mutex_);
    // One list always fits, however long.
    done_.wait(lock, [this] { return jobs_.empty() || queued_bytes_ < most_queued_bytes; });
    queued_bytes_ += text.size();
    jobs_.push_back(Job{std::move(key), std::move(path), std::move(text)});
    ++unsealed_;
    lock.unlock();
    wake_writer_.notify_one();
}

void SaveGroupThread::seal() {
    {
        const std::lock_guard lock(mutex_);
        if (unsealed_ == 0) {
            return;
        }
        jobs_.push_back(Job{{}, {}, {}, true});
        unsealed_ = 0;
        ++sealed_;
    }
    wake_writer_.notify_one();
}

std::vector<GroupMember> SaveGroupThread::put_in_place() {
    std::unique_lock lock(mutex_);
    if (sealed_ == 0) {
        if (unsealed_ == 0) {
            return {};
        }
        lock.unlock();
        seal();
        lock.lock();
    }
    done_.wait(lock, [this] { return !ended_.empty(); });
    std::vector<GroupMember> ended = std::move(ended_.front());
    ended_.pop_front();
    --sealed_;
    return ended;
}

void SaveGroupThread::write_lists() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_writer_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        if (stopping_) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        if (job.seals) {
            // Two groups at most: the one put in place and the one written.
            done_.wait(lock, [this] { return !sealed_group_ || stopping_; });
            if (stopping_) {
                return;
            }
            sealed_group_ = std::exchange(gathering_, Group{std::make_unique<SaveGroup>(flushes_), {}});
            wake_flusher_.notify_one();
            continue;
        }
        lock.unlock();
        write(job);
        lock.lock();
        queued_bytes_ -= job.text.size();
        done_.notify_all();
    }
}

void SaveGroupThread::put_groups_in_place() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_flusher_.wait(lock, [this] { return sealed_group_.has_value() || stopping_; });
        if (stopping_) {
            return;
        }
        // The writing thread leaves the group alone until it is gone.
        lock.unlock();
        std::vector<GroupMember> ended = put_in_place(*sealed_group_);
        lock.lock();
        sealed_group_.reset();
        ended_.push_back(std::move(ended));
        done_.notify_all();
    }
}

void SaveGroupThread::write(Job& job) {
    try {
        gathering_.files->add(job.key, job.path, job.text);
        gathering_.written.push_back(Written{std::move(job.key), std::nullopt});
    } catch (const std::exception& error) {
        gathering_.written.push_back(Written{std::move(job.key), error.what()});
    }
}

// The group put in place, with the lists that failed before it in their turns.
std::vector<GroupMember> SaveGroupThread::put_in_place(Group& group) {
    std::vector<GroupMember> in_group;
    try {
        in_group = group.files->put_in_place();
    } catch (const std::exception& error) {
        // Only memory can fail here; the group's hidden files are gone with it.
        for (const Written& list : group.written) {
            if (!list.failure) {
                in_group.push_back(GroupMember{list.key, error.what()});
            }
        }
    }
    std::vector<GroupMember> ended;
    ended.reserve(group.written.size());
    std::size_t next = 0;
    for (Written& list : group.written) {
        if (list.failure || next >= in_group.size()) {
            ended.push_back(GroupMember{std::move(list.key), std::move(list.failure)});
        } else {
            ended.push_back(std::move(in_group[next++]));
        }
    }
    return ended;
}

}  // namespace vkf
