#pragma once

#include "shell/bridge/registry.h"
#include "shell/platform/shell.h"

namespace kivo {

// Every command and shell operation the page can call.
bridge::Registry build_command_registry(platform::Shell& shell);

// Registers the commands that have no module of their own: set_auth_token, get_media_proxy_port,
// get_media_proxy_key and the secure store.
void register_host_commands(bridge::Registry& registry);

// Opens the connection to the credential store on its own thread ahead of the page's first call.
void warm_up_secure_store();

// Registers shell_open_url (main window only; http, https, mailto and tel URLs).
void register_open_url_operation(bridge::Registry& registry, platform::Shell& shell);

}  // namespace kivo
