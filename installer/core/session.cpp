#include "installer/core/session.h"

#include "databank/databank.h"
#include "installer/core/descriptor_keys.h"

namespace installer {

void Session::SetSource(std::string folder) {
  source_ = std::move(folder);
  handed_ = false;
}

void Session::Attach() {
  if (handed_) return;
  databank::SetRunPath(source_);
  handed_ = true;
}

void Session::Start() {
  StartEngine();
  databank::SetRunPath(source_);
  handed_ = true;
}

void StartEngine() {
  // Resolving any name runs the first use; the locator's own name is at hand.
  if (databank::TempDir().empty()) databank::ResolveDatabankPath(keys::kLocator);
}

}  // namespace installer
