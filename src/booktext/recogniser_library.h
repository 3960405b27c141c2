#pragma once

#include "booktext/recognised_page.h"

#include <QString>

#include <functional>
#include <memory>

namespace kelvora {

// A recogniser from the recognition library, or why there is none.
struct LoadedRecogniser {
    enum class Status {
        Ready,
        DataMissing,      // the Chinese recognition data is not installed
        LibraryMissing,   // recognition.so is not beside the app library, or does not load
        EngineFailed,     // the engine would not start
    };
    Status status = Status::LibraryMissing;
    std::unique_ptr<PageTextRecogniser> recogniser;
};

// Loads recognition.so from `libraryFolder`, by default the folder of the
// library this code is part of (the app library, in a build's data/ folder
// and in an installed lib/…/kelvora/), once per process, and asks it for a
// recogniser reading its models from `dataPath` (empty: the installed
// ones). Blocking (the engine reads its models, about a second): call on
// the worker that will use it.
LoadedRecogniser loadPageRecogniser(const QString& dataPath = {}, const QString& libraryFolder = {});

// Where page recognisers come from; tests hand in their own.
using PageRecogniserFactory = std::function<LoadedRecogniser()>;

} // namespace kelvora
