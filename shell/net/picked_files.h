#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/bridge/json.h"

namespace kivo::net {

// A file the user handed to the page: chosen in the file chooser, copied to the clipboard or
// dropped on the window. The page knows it only by its handle; the host keeps where its bytes are.
struct PickedFile {
  std::string name;
  std::uint64_t size = 0;
  std::string mime_type;
  // The file on disk, read again when it is sent; empty when `bytes` holds the content.
  std::string path;
  // The content itself, for what exists only in memory (an image from the clipboard).
  std::shared_ptr<const std::string> bytes;
};

// The handles issued to the main window's page. A handle is a random token that cannot be
// guessed; it stands for one file until an upload of it has succeeded or the page goes away (a
// reload, a navigation, a new web process), whichever comes first. Safe to use from any thread.
class PickedFiles {
 public:
  // Keeps the file and answers its new handle (32 hex digits: 128 random bits).
  std::string issue(PickedFile file);
  // The file of a handle still valid.
  std::optional<PickedFile> find(const std::string& handle) const;
  // Ends a handle after its file has been sent.
  void spend(const std::string& handle);
  // Ends every handle: the page they were issued to is gone.
  void forget_all();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, PickedFile, std::less<>> files_;
};

// The process's one store, shared by the shell that issues handles and the upload that takes them.
PickedFiles& picked_files();

// What the page learns of a picked file: {handle, name, size, mime_type}.
Json describe_picked(const std::string& handle, const PickedFile& file);

}  // namespace kivo::net
