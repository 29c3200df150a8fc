/*
 * Serves resources from an in-memory map that ProvideForTest fills, keyed by name, with a numeric
 * id keyed as "#" plus its decimal number. The mutex guards every lookup and change, so tests may
 * provide resources from any thread.
 */
#include <map>
#include <mutex>

#include "app/ui/program_resource.h"

namespace ProgramResource {
namespace {

std::mutex g_mutex;
std::map<std::string, std::vector<uint8_t>> g_resources;

// Example: id 201 becomes "#201", which a name given as "#201" would also reach.
std::string KeyOf(int id) { return "#" + std::to_string(id); }

std::vector<uint8_t> Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = g_resources.find(key);
  // The copy is made under the lock, so later changes do not touch the caller's vector.
  return it == g_resources.end() ? std::vector<uint8_t>() : it->second;
}

void Put(const std::string& key, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An empty vector erases the entry, so Load then returns empty, as for a missing resource.
  if (bytes.empty()) {
    g_resources.erase(key);
  } else {
    g_resources[key] = std::move(bytes);
  }
}

}  // namespace

std::vector<uint8_t> Load(int id) { return Find(KeyOf(id)); }
std::vector<uint8_t> Load(const std::string& name) { return Find(name); }
void ProvideForTest(int id, std::vector<uint8_t> bytes) { Put(KeyOf(id), std::move(bytes)); }
void ProvideForTest(const std::string& name, std::vector<uint8_t> bytes) { Put(name, std::move(bytes)); }

}  // namespace ProgramResource
