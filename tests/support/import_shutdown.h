#pragma once

#include "imports/import_controller.h"
#include "storage/app_store.h"
#include "support/await.h"

#include <memory>

namespace kelvora::test {

// Closes an import controller as the app does on exit: its runs wind down
// while `runUntil` turns the event loop, every write of the library lands,
// then the controller and the profile go.
template <typename RunUntil>
void closeImportsAndStore(std::shared_ptr<ImportController>& controller, std::unique_ptr<AppStore>& store,
                          RunUntil runUntil)
{
    if (!controller) return;
    controller->dispose();
    runUntil([&controller] { return controller->runningCount() == 0 && !controller->adding(); });
    await(store->saved());
    controller.reset();
    store.reset();
}

} // namespace kelvora::test
