/*
 * Registers the page's commands for picking files, reading the clipboard and opening downloads.
 * Each command with arguments decodes them first and then returns a task; the task posts a job to
 * the main thread, where the desk does the work, and waits for the desk's callback. Picked and
 * pasted files reach the page as handles issued by net::picked_files(), the same store from which
 * kivo_upload_handle later takes them. The registered commands keep references to the shell and
 * the desk, so both must outlive them.
 */
#include "shell/file_commands.h"

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/bridge/await_callback.h"
#include "shell/net/picked_files.h"
#include "shell/platform/dropped_files.h"
#include "shell/platform/picked_paths.h"

namespace kivo {
namespace {

// Nothing is coerced: 1 or "true" is rejected with an error that describes the value received.
bool decode_bool(const Json& value) {
  if (!value.is_boolean()) {
    throw bridge::DecodeError("invalid type: " + bridge::describe_json(value) +
                              ", expected a boolean");
  }
  return value.get<bool>();
}

std::uint64_t decode_download_id(const Json& value) {
  // A JSON integer may be held as unsigned or as signed, so both forms are accepted, the signed
  // one only above zero. Without that test, -1 would turn into 18446744073709551615 in the
  // conversion below. Fractions and strings are rejected.
  if (!value.is_number_unsigned() &&
      !(value.is_number_integer() && value.get<std::int64_t>() > 0)) {
    throw bridge::DecodeError("invalid type: " + bridge::describe_json(value) +
                              ", expected a download id");
  }
  return value.get<std::uint64_t>();
}

Json issue_for_clipboard(platform::ClipboardFiles clipboard) {
  // Files win over an image when the clipboard offers both. With neither, this branch also runs,
  // on an empty list of paths, so the image code below can rely on the PNG being there.
  if (!clipboard.paths.empty() || !clipboard.png) {
    return platform::issue_for_paths(clipboard.paths, net::picked_files());
  }
  net::PickedFile image = platform::picked_png(std::move(*clipboard.png), std::time(nullptr));
  const std::string handle = net::picked_files().issue(image);
  // A single image is still wrapped in an array, so the page handles one shape for picked files
  // and pasted images.
  return Json::array({net::describe_picked(handle, image)});
}

using DeskAnswer = std::function<void(Json)>;
using DeskJob = std::function<void(platform::FileDesk&, DeskAnswer)>;
using CheckedDeskJob = std::function<void(platform::FileDesk&, platform::FileDesk::Done)>;

// Runs `job` on the main thread and answers what it handed back.
asio::awaitable<Json> on_desk(platform::Shell& shell, platform::FileDesk& desk, DeskJob job) {
  // The slot is shared between this coroutine and the callback on the main thread, so it lives as
  // long as either still holds it. The job is copied into the nested lambdas because they run
  // later than the call that creates them.
  auto result = std::make_shared<Json>();
  auto done = bridge::await_callback([&shell, &desk, job, result](auto finish) {
    shell.run_on_main([&desk, job, result, finish]() {
      job(desk, [result, finish](Json value) {
        *result = std::move(value);
        // The value must be stored before this call: finish lets the waiting coroutine go on, and
        // it then moves the result out. The job has to answer, or the command stays pending.
        finish(std::nullopt);
      });
    });
  });
  co_await std::move(done);
  co_return std::move(*result);
}

// The same for a request that ends in nothing or an error text, which rejects the command.
asio::awaitable<Json> on_desk_checked(platform::Shell& shell, platform::FileDesk& desk,
                                      std::string failure_prefix, CheckedDeskJob job) {
  auto done = bridge::await_callback([&shell, &desk, job](auto finish) {
    // No result slot is needed here: finish itself serves as the desk's completion callback and
    // carries the optional error text.
    shell.run_on_main([&desk, job, finish]() { job(desk, finish); });
  });
  const bridge::ErrorText error = co_await std::move(done);
  // The prefix says which action failed and the desk's text says why, joined into one message for
  // the page.
  if (error) throw bridge::CommandError(failure_prefix + *error);
  co_return nullptr;
}

}  // namespace

void register_file_commands(bridge::Registry& registry, platform::Shell& shell,
                            platform::FileDesk& desk) {
  registry.add_shell_operation(
      "pick_files", [&shell, &desk](const bridge::Args& a) -> bridge::Task {
        // Decoded before the task exists, so a bad argument fails the command before anything is
        // posted to the main thread. The task captures the plain value and does not depend on the
        // argument object.
        const bool multiple = a.required("multiple", decode_bool);
        return [&shell, &desk, multiple]() -> asio::awaitable<Json> {
          DeskJob job = [multiple](platform::FileDesk& d, DeskAnswer answer) {
            // The handles are issued inside the desk's callback, so the page receives these and
            // not the paths as its means of uploading.
            d.choose_files(multiple, [answer](std::vector<std::string> paths) {
              answer(platform::issue_for_paths(paths, net::picked_files()));
            });
          };
          auto op = on_desk(shell, desk, std::move(job));
          co_return co_await std::move(op);
        };
      });
  registry.add_shell_operation("clipboard_files",
                               [&shell, &desk](const bridge::Args&) -> bridge::Task {
                                 return [&shell, &desk]() -> asio::awaitable<Json> {
                                   DeskJob job = [](platform::FileDesk& d, DeskAnswer answer) {
                                     d.read_clipboard([answer](platform::ClipboardFiles clipboard) {
                                       answer(issue_for_clipboard(std::move(clipboard)));
                                     });
                                   };
                                   auto op = on_desk(shell, desk, std::move(job));
                                   co_return co_await std::move(op);
                                 };
                               });
  registry.add_shell_operation(
      "open_download", [&shell, &desk](const bridge::Args& a) -> bridge::Task {
        const std::uint64_t id = a.required("id", decode_download_id);
        return [&shell, &desk, id]() -> asio::awaitable<Json> {
          CheckedDeskJob job = [id](platform::FileDesk& d, platform::FileDesk::Done done) {
            d.open_download(id, std::move(done));
          };
          auto op = on_desk_checked(shell, desk, "Не удалось открыть файл: ", std::move(job));
          co_return co_await std::move(op);
        };
      });
  registry.add_shell_operation(
      "show_download_in_folder", [&shell, &desk](const bridge::Args& a) -> bridge::Task {
        const std::uint64_t id = a.required("id", decode_download_id);
        return [&shell, &desk, id]() -> asio::awaitable<Json> {
          CheckedDeskJob job = [id](platform::FileDesk& d, platform::FileDesk::Done done) {
            d.show_download_in_folder(id, std::move(done));
          };
          auto op =
              on_desk_checked(shell, desk, "Не удалось показать файл в папке: ", std::move(job));
          co_return co_await std::move(op);
        };
      });
}

}  // namespace kivo
