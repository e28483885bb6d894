#pragma once

// Stand-ins for the system resolver: answers from a table, and a gate that
// holds a lookup until the test opens it.

#include "ResolveHost.h"

#include <arpa/inet.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ResolverFakes {

inline sockaddr_storage Address(const char *text)
{
    sockaddr_storage storage{};
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in &>(storage).sin_addr) == 1) {
        storage.ss_family = AF_INET;
        return storage;
    }
    if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6 &>(storage).sin6_addr) == 1) {
        storage.ss_family = AF_INET6;
        return storage;
    }
    throw std::invalid_argument(text);
}

// A name's addresses as a resolver would list them; an unspecified family
// gives all of them in order, a family only its own. A name not in the table
// or without an address of the family gives `Missing`.
struct THostTable
{
    std::map<std::string, std::vector<std::string>> Hosts;
    int Missing = EAI_NONAME;

    TAddrInfoAnswer operator()(const QByteArray &node, const addrinfo &hints) const
    {
        TAddrInfoAnswer answer;
        const auto found = Hosts.find(node.toStdString());
        if (found != Hosts.end()) {
            for (const std::string &text : found->second) {
                const sockaddr_storage address = Address(text.c_str());
                if (hints.ai_family == AF_UNSPEC || hints.ai_family == address.ss_family)
                    answer.Addresses.push_back(address);
            }
        }
        if (answer.Addresses.empty())
            answer.Code = Missing;
        return answer;
    }
};

// Holds every caller of Wait until Open; counts the callers that came back.
class TGate
{
public:
    void Open()
    {
        {
            std::lock_guard lock(FLock);
            FOpen = true;
        }
        FSignal.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(FLock);
        FSignal.wait(lock, [this] { return FOpen; });
    }
    void Returned()
    {
        std::lock_guard lock(FLock);
        ++FReturned;
    }
    int ReturnedCount() const
    {
        std::lock_guard lock(FLock);
        return FReturned;
    }

private:
    mutable std::mutex FLock;
    std::condition_variable FSignal;
    bool FOpen = false;
    int FReturned = 0;
};

// A resolver that waits at `gate` and then answers from `table`.
inline TAddrInfoFunction GatedResolver(TGate &gate, THostTable table)
{
    return [&gate, table = std::move(table)](const QByteArray &node, const addrinfo &hints) {
        gate.Wait();
        TAddrInfoAnswer answer = table(node, hints);
        gate.Returned();
        return answer;
    };
}

} // namespace ResolverFakes
