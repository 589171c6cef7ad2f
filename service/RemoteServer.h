// The remote-control endpoint: GET <any prefix>/Report, GET <any prefix>/Reboot and
// GET <any prefix>/metrics (for Prometheus) over HTTP or HTTPS, for the one user of the settings
// file (Basic authentication).
#pragma once

#include "service/ServiceConfig.h"

#include <QString>
#include <memory>
#include <string>
#include <thread>

class TCommittedMemory;
class TRebooter;
struct TServiceMetrics;
namespace httplib {
class Server;
}

class TRemoteServer {
public:
    // Listens on all local addresses and serves on a thread of its own. Raises Exception when
    // the certificate or key cannot be used or the port cannot be bound.
    // The metrics show AReserve and AMetrics, and count the reboot requests in AMetrics.
    TRemoteServer(const TServiceConfig& AConfig, TRebooter& ARebooter, TServiceMetrics& AMetrics,
                  const TCommittedMemory& AReserve);
    ~TRemoteServer();
    TRemoteServer(const TRemoteServer&) = delete;
    TRemoteServer& operator=(const TRemoteServer&) = delete;

    int Port() const { return FPort; }

private:
    int FPort = 0; // set while FServer is made
    std::unique_ptr<httplib::Server> FServer;
    std::thread FThread;
};

// The report document: local time and free memory in MB (physical; physical plus swap).
std::string ReportXml();
