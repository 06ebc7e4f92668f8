// The reference program of the one-file check: reads one mod folder's
// mod.toml, parses it with the TOML library and prints its top-level keys
// as a JSON array. It links nothing but the TOML library and the C++
// runtime, so its start-up is the floor of any program that does this work.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <toml++/toml.h>

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  std::ifstream in(folder + "/mod.toml", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  try {
    const toml::table table = toml::parse(text.str());
    std::string out = "[";
    for (const auto& [key, value] : table) {
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(key.str()) + "\"";
    }
    out += "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  } catch (const toml::parse_error&) {
    return 1;
  }
}
