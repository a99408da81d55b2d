// The keys the installer reads and writes, in one place.
//
// Keys are used letter for letter as they appear in the databanks, spelling
// included ("Describtion"). The engine finds them without regard to case.
#pragma once

#include <string>

namespace installer::keys {

// ---------------------------------------------------------------------------
// Component descriptors: one databank per component, "<name>.Component" in
// the install source directory. The window reads Describtion and Details;
// the installation run reads the rest.

// One line of text for the description label.
inline constexpr const char* kDescribtion = "Describtion";
// Text of the details box.
inline constexpr const char* kDetails = "Details";
// The component's place under the install destination, starting with "\".
inline constexpr const char* kInstallPath = "Install_path";
// Family of the component's files: File1, File2, ... up to the first gap.
// Each value is a path relative to the install source, starting with "\".
inline constexpr const char* kFile = "File";
// "yes" (any case) registers the component with the function server.
inline constexpr const char* kAddToFs = "Add_to_FS";
// Title and input file recorded for a registered component.
inline constexpr const char* kOxuTitle = "OXU_title";
inline constexpr const char* kInputFile = "Input_file";

// The wildcard that finds descriptors in the install source directory, and
// the extension every component name ends in.
inline constexpr const char* kDescriptorPattern = "*.Component";
inline constexpr const char* kDescriptorExtension = ".Component";

// Key of a numbered family member: File1, Name3, ...
inline std::string Numbered(const char* family, long n) { return family + std::to_string(n); }

// ---------------------------------------------------------------------------
// The locator databank and the key naming the function-server databank.

inline constexpr const char* kLocator = "C:\\FileLoc";
inline constexpr const char* kFunctionServerDatabank = "OXUC_Function_Server_Databank";

// ---------------------------------------------------------------------------
// Function-server databank: three entries per registered component, all
// numbered with the component's serial number n (Name<n>, Input<n>, Enabled<n>).

inline constexpr const char* kName = "Name";
inline constexpr const char* kInput = "Input";
inline constexpr const char* kEnabled = "Enabled";
// The value of Enabled<n>.
inline constexpr const char* kEnabledValue = "Yes";

}  // namespace installer::keys
