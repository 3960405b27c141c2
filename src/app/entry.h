#pragma once

// The app library's one exported entry, called by the host program with the
// command-line arguments (without the program path) and the window's content
// area. The app fills the content and calls firstFrame(context) once its
// first screen is in place; the host then shows the window.
class QWidget;

extern "C" {
typedef void (*KelvoraFirstFrame)(void* context);
typedef int (*KelvoraAppMain)(int argc, const char* const* argv, QWidget* content, KelvoraFirstFrame firstFrame,
                              void* context);

__attribute__((visibility("default"))) int kelvora_app_main(int argc, const char* const* argv, QWidget* content,
                                                           KelvoraFirstFrame firstFrame, void* context);
}
