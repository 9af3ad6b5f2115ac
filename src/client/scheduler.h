// The connection scheduler: when the volunteer calls the coordinator.
#pragma once

#include <atomic>
#include <cstdint>

// Sets ConnectWanted when a call is due.
void CheckConnectionWanted();
// Creates the connection thread unless it is already there.
void StartConnectionThread();
void LoadLastConnection();
void SaveLastConnection();
// The UTC time packed into 32 bits (day, month, hour, minute, second, year-2000).
uint32_t GetPackedTime();

extern std::atomic<int> ConnectWanted;
extern std::atomic<int> NoMoreWork;
extern std::atomic<int> ClientBusy;
