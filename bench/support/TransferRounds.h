#pragma once

#include <functional>
#include <vector>

class LoopbackServer;

// The rounds of one transfer by one client: wall-clock time, the client's
// CPU time and the server's, one value of each per round, so that two
// clients that took turns can be set beside each other round by round.
class TransferRounds
{
public:
    // Whose CPU time counts: this process (the client layer, the workers, all
    // their threads), or the child processes that end during the round (curl).
    enum Client { ThisProcess, ChildProcesses };

    TransferRounds(const char* name, Client client);

    // One round; false when the transfer failed.
    bool run(LoopbackServer& server, const std::function<bool()>& transfer);

    const char* name() const { return name_; }
    const std::vector<double>& seconds() const { return seconds_; }
    const std::vector<double>& cpuSeconds() const { return cpuSeconds_; }
    const std::vector<double>& serverCpuSeconds() const { return serverCpuSeconds_; }

private:
    const char* name_;
    Client client_;
    std::vector<double> seconds_;
    std::vector<double> cpuSeconds_;
    std::vector<double> serverCpuSeconds_;
};
