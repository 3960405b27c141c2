#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kelvora::standin {

class SearchIndex;
class StandinStore;

// Parses registered files and builds index jobs on one worker thread, in the
// order they came. A file goes from "PARSING" to "PARSE_SUCCESS" or
// "PARSE_FAILED"; an index entry from "RUNNING" to "FINISH" or "FAILED".
// Work left unfinished by an earlier run is picked up again at start.
class JobRunner {
public:
    JobRunner(StandinStore& store, SearchIndex& index);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    void start();
    // Asks the worker to stop from any thread without waiting: a parse in
    // progress gives up at its next page.
    void requestStop();
    // Stops and waits for the worker; call on the thread that owns the runner.
    void stop();
    void parse(const QString& fileId);
    void index(const QString& jobId, const QString& docId);

    // The work itself, also used directly by the benchmark. A parse given up
    // because `stopping` was set leaves the file "PARSING", to be taken up
    // again at the next start.
    static void runParse(StandinStore& store, const QString& fileId, const std::atomic<bool>* stopping = nullptr);
    static void runIndex(StandinStore& store, SearchIndex& index, const QString& jobId, const QString& docId);

private:
    struct Work {
        QString fileId;   // parse when set
        QString jobId;
        QString docId;
    };
    void loop();

    StandinStore& m_store;
    SearchIndex& m_index;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Work> m_queue;
    std::atomic<bool> m_stopping = false;   // also read by a parse in progress
    std::thread m_thread;
};

} // namespace kelvora::standin
