/*
 * Counts provider calls in flight, in all and per account, under one mutex. enter admits or
 * refuses. A Place made with its result calls leave on destruction only when admitted, so each
 * admission is paired with one leave.
 */
#include "service/forwarding_gate.h"

namespace kelvora::service {

ForwardingGate::Place::Place(ForwardingGate& gate, std::string account, Entry entry)
    : m_gate(gate), m_account(std::move(account)), m_entry(entry)
{
}

ForwardingGate::Place::~Place()
{
    if (m_entry == Entry::Admitted) m_gate.leave(m_account);
}

ForwardingGate::Entry ForwardingGate::enter(const std::string& account)
{
    const std::lock_guard lock(m_mutex);
    int& mine = m_byAccount[account];
    // The account check comes first. A zero entry made by operator[] is erased again on AllBusy.
    if (mine >= m_perAccount) return Entry::AccountBusy;
    if (m_inFlight >= m_total) {
        if (mine == 0) m_byAccount.erase(account);
        return Entry::AllBusy;
    }
    ++mine;
    ++m_inFlight;
    return Entry::Admitted;
}

void ForwardingGate::leave(const std::string& account)
{
    const std::lock_guard lock(m_mutex);
    --m_inFlight;
    const auto it = m_byAccount.find(account);
    if (it != m_byAccount.end() && --it->second <= 0) m_byAccount.erase(it);
}

} // namespace kelvora::service
