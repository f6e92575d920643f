#pragma once

#include <nlohmann/json.hpp>

namespace kivo {

// Insertion-ordered JSON, so that records go to the page with their members in declared order.
using Json = nlohmann::ordered_json;

}  // namespace kivo
