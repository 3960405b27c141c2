#pragma once

#include "booktext/recognised_page.h"

// The one function the recognition library exports. Returns a new
// recogniser (delete it through its interface), or null with *unavailable
// set: 1 when the Chinese recognition data is not installed, 2 when the
// engine could not start for another reason. `dataPath` (UTF-16, may be
// null) names the folder of the engine's data; null takes the installed one.
extern "C" {
using KelvoraNewPageRecogniser = kelvora::PageTextRecogniser* (*)(const char16_t* dataPath, int dataPathLength,
                                                                  int* unavailable);
kelvora::PageTextRecogniser* kelvora_new_page_recogniser(const char16_t* dataPath, int dataPathLength, int* unavailable);
}
