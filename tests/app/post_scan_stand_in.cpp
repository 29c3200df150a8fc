// Stands in for "python3" in the Windows test of the post-scan check: writes its arguments, one a line, to the file
// named by POST_SCAN_ARGS, sleeps POST_SCAN_SLEEP_MS milliseconds when set, and ends with exit code 3.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (const char* path = std::getenv("POST_SCAN_ARGS")) {
    if (std::FILE* file = std::fopen(path, "wb")) {
      for (int i = 1; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
      std::fclose(file);
    }
  }
  std::printf("noise\n");
  if (const char* sleep = std::getenv("POST_SCAN_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep)));
  }
  return 3;
}
