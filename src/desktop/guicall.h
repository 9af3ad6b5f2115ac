// Calls from the core's threads into the window, which belongs to the GUI
// thread alone.
#pragma once

#include <functional>

// Runs fn on the GUI thread and waits until it has run. On the GUI thread
// itself fn runs at once. The wait gives up once shutdown has begun, since the
// GUI thread may then be waiting for the caller (the worker's end): fn must
// own everything it uses, as it may still run after its caller went on.
// Without an application object fn is dropped.
void RunOnGuiThread(std::function<void()> fn);

// True on the thread that owns the application object.
bool OnGuiThread();
