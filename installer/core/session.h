// An installer session: the install source folder that a front end works on
// (the window's source field, oxu-install's --source), passed to the core
// as one object rather than through the engine's run path.
//
// Component names, and a function-server databank named without a drive,
// are databank names relative to the source folder, and the engine resolves
// them against its run path. The session hands its folder to the engine
// (databank::SetRunPath) right before the core resolves such names (Attach),
// and only when the folder changed since it last did. The engine's first
// use sets the run path to the program's folder once: a folder handed over
// before that use stays replaced until the folder changes again, as the
// window has always behaved; Start runs that use and then hands the folder
// over anew.
#pragma once

#include <string>
#include <utility>

namespace installer {

class Session {
 public:
  Session() = default;
  explicit Session(std::string source) : source_(std::move(source)) {}

  // The install source folder, as the front end holds it.
  const std::string& Source() const { return source_; }
  // The front end's source folder changed (typed, or set by the program):
  // the engine takes it at the next Attach, even when the text is the same.
  void SetSource(std::string folder);

  // Before the core resolves names relative to the source folder: hands the
  // folder to the engine when it changed since the last hand-off.
  void Attach();
  // Runs the engine's first use unless it has run (StartEngine), then hands
  // the source folder to the engine, which that use would have replaced by
  // the program's folder. Throws platform::Error when the first use fails.
  void Start();

 private:
  std::string source_;
  bool handed_ = false;  // the engine holds source_ since it last changed
};

// Runs the engine's first use (the temporary folder from the locator
// "C:\FileLoc", noted there when it had none; the run path set to the
// program's folder) unless it has run already. Throws platform::Error when
// that fails.
void StartEngine();

}  // namespace installer
