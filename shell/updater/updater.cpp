/*
 * Serves the page's two update commands, one that looks for a newer release and one that installs
 * it. A check fetches the manifest, compares versions, verifies the signed comment and keeps the
 * manifest under a numeric id. An installation finds the manifest by that id, downloads its
 * archive, verifies it and hands it to install_archive. Both commands run on one dedicated thread,
 * and the kept manifests and the id counter are guarded by a mutex.
 */
#include "shell/updater/updater.h"

#include <functional>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/bridge/args.h"
#include "shell/bridge/errors.h"
#include "shell/config.h"
#include "shell/updater/error.h"
#include "shell/updater/minisign.h"
#include "shell/updater/release.h"

namespace kivo::updater {
namespace {

Signature manifest_signature(const Manifest& manifest) {
  // Decoding and parsing failures both get the prefix, so the error names the manifest as the
  // source.
  try {
    return parse_signature(decode_base64(manifest.signature));
  } catch (const UpdateError& e) {
    throw UpdateError(std::string("the manifest's signature is unusable: ") + e.what());
  }
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Downloads, unpacking and the directory swap block, so they get a thread of their own instead of
// holding one of the runtime's workers. One thread also keeps installations from overlapping.
asio::thread_pool& updater_thread() {
  // The pool is never deleted: its destructor would join the thread and make process exit wait for
  // a running job.
  static asio::thread_pool* const pool = new asio::thread_pool(1);
  return *pool;
}

// Deliberately not a coroutine itself: the work travels inside co_spawn's own frame.
asio::awaitable<Json> off_runtime(std::function<Json()> work) {
  return asio::co_spawn(
      updater_thread(),
      [work = std::move(work)]() -> asio::awaitable<Json> {
        // Standard exceptions from the work leave here as CommandError with their text unchanged.
        try {
          co_return work();
        } catch (const std::exception& e) {
          throw bridge::CommandError(e.what());
        }
      },
      asio::use_awaitable);
}

Headers decode_headers(const Json& value) {
  Headers headers;
  // An explicit null means no headers, just as an absent key does in optional_headers.
  if (value.is_null()) return headers;
  if (!value.is_object()) {
    throw bridge::DecodeError("invalid type: " + bridge::describe_json(value) + ", expected a map");
  }
  for (const auto& [name, text] : value.items()) {
    headers.emplace_back(name, bridge::decode_string(text));
  }
  return headers;
}

std::int64_t decode_rid(const Json& value) {
  // A number written as 1.0 is a float in JSON and is refused, though its value is whole.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  throw bridge::DecodeError("invalid type: " + bridge::describe_json(value) + ", expected i64");
}

// The registry's Args has required keys only; an absent `headers` means none.
Headers optional_headers(const bridge::Args& args) {
  try {
    return args.required("headers", decode_headers);
  } catch (const bridge::CommandError& e) {
    // A missing key is recognised by its exact message text; other command errors, such as one for
    // a malformed value, are rethrown.
    if (e.message() == args.missing_key("headers")) return {};
    throw;
  }
}

}  // namespace

UpdaterOptions UpdaterOptions::from_config() {
  UpdaterOptions options;
  options.endpoint = config::updater_endpoint();
  options.public_key = std::string(config::updater_public_key());
  options.current_version = std::string(config::kVersion);
  options.platform = std::string(config::kUpdatePlatform);
  options.install_dir = running_application_directory();
  // Built from install_dir, so that field has to be set first.
  options.privileged_helper = options.install_dir / kPrivilegedHelperName;
  return options;
}

std::filesystem::path running_application_directory() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

void recover_interrupted_update() {
  try {
    recover_installation(installation_of(running_application_directory()));
  } catch (...) {
    // Only /proc can fail here; the application starts regardless.
  }
}

Json Updater::check(const Headers& headers) {
  // The key and the running version are read before the request, so a failure in either sends
  // nothing.
  const PublicKey key = update_key(options_.public_key);
  const auto current = parse_version(options_.current_version);
  if (!current) throw UpdateError("the running version is not a semantic version");
  Manifest manifest = parse_manifest(
      https_get(options_.endpoint, headers, "application/json", options_.stall_limit),
      options_.platform);
  // An equal or older version ends the check before the signature is parsed: running 1.2.0 against
  // an offered 1.2.0 compares as 0 and answers null.
  if (compare_versions(manifest.version, *current) <= 0) return nullptr;
  // Refused here already, so that the page never offers a release this build would not install.
  verify_release_comment(manifest_signature(manifest), key, manifest.version_text,
                         options_.platform);

  // Taken after the network work, so a slow server does not hold the lock.
  std::lock_guard lock(mutex_);
  const std::int64_t rid = next_rid_++;
  Json answer = Json::object();
  answer["rid"] = rid;
  answer["currentVersion"] = options_.current_version;
  answer["version"] = manifest.version_text;
  answer["date"] = optional_text(manifest.pub_date);
  answer["body"] = optional_text(manifest.notes);
  answer["rawJson"] = manifest.raw;
  // The move comes last because the answer above still reads the manifest's fields. Each offer
  // gets a fresh id, even when the same release is found twice.
  updates_.emplace(rid, std::move(manifest));
  return answer;
}

void Updater::download_and_install(std::int64_t rid, const Headers& headers) {
  Manifest manifest;
  {
    std::lock_guard lock(mutex_);
    const auto it = updates_.find(rid);
    if (it == updates_.end())
      throw UpdateError("no update with resource id " + std::to_string(rid));
    // Copied so that the download runs without the lock. The entry stays in the map, so a failed
    // installation can be retried with the same id.
    manifest = it->second;
  }
  const PublicKey key = update_key(options_.public_key);
  // Parsed before the download, so an unusable signature costs no transfer.
  const Signature signature = manifest_signature(manifest);
  const std::string archive = https_get(manifest.url, headers, {}, options_.stall_limit);
  // Has to come before install_archive, which is given these same bytes.
  verify_release(archive, signature, key, manifest.version_text, options_.platform);
  InstallSettings settings;
  settings.version = manifest.version_text;
  // Checked again against the running version and the installed one, on the unpacked archive.
  settings.running_version = options_.current_version;
  settings.step_hook = options_.step_hook;
  settings.privileged_helper = options_.privileged_helper;
  // The privileged helper trusts nothing this process checked and verifies it again.
  settings.signature = decode_base64(manifest.signature);
  install_archive(archive, options_.install_dir, settings);
}

void register_updater_commands(bridge::Registry& registry) {
  register_updater_commands(registry, UpdaterOptions::from_config());
}

void register_updater_commands(bridge::Registry& registry, UpdaterOptions options) {
  // Both handlers share this one object, which is how an id handed out by a check is found by an
  // installation. The copies held by queued work keep it alive.
  auto updater = std::make_shared<Updater>(std::move(options));
  registry.add_shell_operation("updater_check", [updater](const bridge::Args& args) {
    // Arguments are decoded while `args` is at hand; the task carries its own copies.
    return bridge::Task([updater, headers = optional_headers(args)] {
      return off_runtime([updater, headers] { return updater->check(headers); });
    });
  });
  registry.add_shell_operation("updater_download_and_install", [updater](const bridge::Args& args) {
    return bridge::Task(
        [updater, rid = args.required("rid", decode_rid), headers = optional_headers(args)] {
          return off_runtime([updater, rid, headers] {
            updater->download_and_install(rid, headers);
            return Json(nullptr);
          });
        });
  });
}

}  // namespace kivo::updater
