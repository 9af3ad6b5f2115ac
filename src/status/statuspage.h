// The coordinator's status page over HTTP: GET / (an HTML page), GET
// /status.json and GET /metrics (Prometheus text), each drawn from the
// snapshot that the listener publishes. HEAD answers like GET without a body;
// every other method gets 405 and every other path 404. No file is served.
//
// The connections come in through the page's gate (status/pagegate.h), which
// holds each one until its request head is whole and then relays it to the
// HTTP library (cpp-httplib, configured through its public settings only).
// The page's threads only read published snapshots, so a page request never
// touches the coordinator's tables or waits for its listener. The bodies are
// drawn in statusjson.cpp, statusmetrics.cpp and statushtml.cpp.
//
// Start-up calls StartStatusPage after StartServer and StopStatusPage before
// StopServer, both from the main thread.
#pragma once

#include <string>

#include "server/statussnapshot.h"

// Serves on StatusHost:StatusPort (0: any free port; -1: no page) and logs
// "Status page: http://HOST:PORT/\n" with the port bound, or why there is no
// page. The port bound; 0 when the setting asks for none; -1 on failure.
int StartStatusPage();
// The same on the host and port given; for tests and the load benchmark.
int StartStatusPageOn(const std::string& host, int port);
// Stops serving and waits for the page's threads. Harmless when not serving.
void StopStatusPage();

// The bodies, as the page serves them.
std::string StatusJson(const StatusSnapshot& s);
std::string StatusHtml(const StatusSnapshot& s);
std::string StatusMetrics(const StatusSnapshot& s);

// Escapes for the three outputs (the texts are UTF-8 already).
std::string EscapeHtml(const std::string& text);
std::string EscapeLabelValue(const std::string& text);
// "yyyy-mm-ddThh:mm:ssZ"
std::string IsoTime(time_t t);
