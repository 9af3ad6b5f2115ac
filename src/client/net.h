// Socket helpers shared by the volunteer and the coordinator.
#pragma once

// Sends the whole text in one send call (MSG_NOSIGNAL); returns what send returned.
int SendText(int sock, const char* text);
