#pragma once

#include <map>
#include <mutex>
#include <string>

namespace kelvora::service {

// How many provider calls may wait at once: in all, so that workers stay
// free for the service's own routes whatever the provider does, and per
// account, so that one account cannot take them all.
class ForwardingGate {
public:
    enum class Entry { Admitted, AccountBusy, AllBusy };

    ForwardingGate(int total, int perAccount) : m_total(total), m_perAccount(perAccount) {}

    // Holds one place until it goes out of scope.
    class Place {
    public:
        Place(ForwardingGate& gate, std::string account, Entry entry);
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        Entry entry() const { return m_entry; }

    private:
        ForwardingGate& m_gate;
        std::string m_account;
        Entry m_entry;
    };

    Entry enter(const std::string& account);
    void leave(const std::string& account);

    // The places for a service with `workers` request threads: half of them,
    // at least one.
    static int totalFor(int workers) { return workers / 2 > 0 ? workers / 2 : 1; }
    // What the app needs at most: a question's call and two imports.
    static constexpr int perAccountDefault = 4;

private:
    const int m_total;
    const int m_perAccount;
    std::mutex m_mutex;
    int m_inFlight = 0;
    std::map<std::string, int> m_byAccount;
};

} // namespace kelvora::service
