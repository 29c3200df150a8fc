/*
 * Turns a capture folder into an AVI file. ParseFrames reads "frames.jsonl", and PlanVideo decides
 * how many 100 ms video frames each screenshot is held and maps source time to video time.
 * SampleRate and MixSound build an 8-bit mono track from "cutlist.jsonl" and the WAV clips, and
 * Write lays out the RIFF lists with each PNG stored unchanged, one sound chunk after every video
 * chunk and an idx1 index at the end. The file's size is computed from the files on disk and
 * checked against the limit before the file is created, then checked again while writing.
 * ChunkFile buffers the output and defers list sizes as patches applied at Finish.
 */
#include "app/avi_writer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>

#include "app/avi_writer_internal.h"
#include "base/byte_order.h"
#include "base/console.h"
#include "base/file.h"
#include "base/path_text.h"

namespace AviWriter {
namespace {

constexpr int kFramesPerSecond = 10;
constexpr int64_t kFrameMs = 100;
// A screenshot marked fast is held 200 / 100 = 2 video frames, whatever its real gap.
constexpr int64_t kFastFrameMs = 200;
constexpr int64_t kLastFrameMs = 1000;  // how long the last screenshot stays on screen
constexpr uint32_t kDefaultRate = 8000;
// Length of a plain PCM WAV header; its sample rate sits at byte 24.
constexpr size_t kWavHeaderBytes = 44;
constexpr size_t kWriteBuffer = size_t{1} << 20;

// Sizes of the fixed parts of the file, for the check before anything is written.
constexpr uint64_t kHeaderListBytes = 8 + 4 + (8 + 56) + (8 + 4 + 8 + 56 + 8 + 40) + (8 + 4 + 8 + 56 + 8 + 18);
// Each idx1 entry is four 4-byte fields: code, flags, offset and size.
constexpr uint64_t kIndexEntryBytes = 16;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Names in the capture files come from this program's own writers; anything but a bare file name in the capture
// folder is not one of them and is not followed elsewhere.
bool IsBareName(std::string_view name) {
  // Rejects separators and colons, so a name cannot leave the folder or name a drive.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

std::filesystem::path InFolder(const std::string& directoryUtf8, std::string_view name) {
  return PathFromUtf8(directoryUtf8) / PathFromUtf8(name);
}

std::optional<size_t> ValueStart(std::string_view line, std::string_view key) {
  // Matches "key": with no space after the colon; the value must begin right after it.
  const std::string pattern = "\"" + std::string(key) + "\":";
  const size_t at = line.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  return at + pattern.size();
}

int64_t HoldFrames(const std::vector<FrameInfo>& frames, size_t i) {
  // Worked: frames at 1000 and 1350 give (1350 - 1000) / 100 = 3 video frames, the last frame gets
  // 1000 / 100 = 10, and any gap under 200 ms gets 1.
  const int64_t next = i + 1 < frames.size() ? frames[i + 1].time : frames[i].time + kLastFrameMs;
  return std::max<int64_t>(1, (next - frames[i].time) / kFrameMs);
}

// A clamped add of a clip sample onto the track (both unsigned 8-bit around 128).
void AddSample(uint8_t& track, uint8_t clip) {
  // Worked: track 200 plus clip 200 gives 272, clamped to 255; silence 128 plus clip 60 stays 60,
  // so a clip laid on silence is copied unchanged.
  track = static_cast<uint8_t>(std::clamp(int{track} + int{clip} - 128, 0, 255));
}

void AddLooped(std::vector<uint8_t>& track, const std::vector<uint8_t>& clip, int64_t from, int64_t to) {
  if (clip.empty()) return;
  to = std::min<int64_t>(to, static_cast<int64_t>(track.size()));
  // Starts at the later of from and 0 and indexes the clip by distance from from, so the clip's
  // first sample falls at from and it repeats until to or the track's end.
  for (int64_t j = std::max<int64_t>(from, 0); j < to; ++j) {
    AddSample(track[j], clip[static_cast<size_t>((j - from) % static_cast<int64_t>(clip.size()))]);
  }
}

// The clip's samples: the file minus its 44-byte header; empty when missing, unreadable or header-only.
std::vector<uint8_t> LoadClip(const std::string& directoryUtf8, const std::string& name) {
  // A name with path parts gets an empty clip without any file access, and an empty clip mixes as
  // silence.
  if (!IsBareName(name)) return {};
  try {
    std::vector<uint8_t> bytes = ReadFileBytes(PathToUtf8(InFolder(directoryUtf8, name)));
    if (bytes.size() <= kWavHeaderBytes) return {};
    bytes.erase(bytes.begin(), bytes.begin() + kWavHeaderBytes);
    return bytes;
  } catch (const std::exception&) {
    return {};
  }
}

// The output through a 1 MiB buffer, counting the bytes so the lists' sizes and the index offsets can be given.
class ChunkFile {
 public:
  explicit ChunkFile(const std::string& pathUtf8) : file_(File::Open(pathUtf8, FileOpenMode::CreateWriteOnly)) {
    buffer_.reserve(kWriteBuffer);
  }
  // Buffered bytes count too, so this is the file position the next byte will take.
  uint64_t Offset() const { return written_ + buffer_.size(); }
  void Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A write that would overflow the buffer flushes it first to keep byte order; a write of 1 MiB
    // or more then goes straight to the file.
    if (buffer_.size() + size > kWriteBuffer) Flush();
    if (size >= kWriteBuffer) {
      file_.Write(bytes, size);
      written_ += size;
      return;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
  }
  void Code(const char (&code)[5]) { Bytes(code, 4); }
  void U32(uint32_t value) {
    uint8_t bytes[4];
    StoreU32LE(bytes, value);
    Bytes(bytes, 4);
  }
  void U16(uint16_t value) {
    uint8_t bytes[2];
    StoreU16LE(bytes, value);
    Bytes(bytes, 2);
  }
  void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
  // A chunk: code, size, data and the pad byte that keeps the next chunk on an even offset.
  void Chunk(const char (&code)[5], const uint8_t* data, size_t size) {
    Code(code);
    U32(static_cast<uint32_t>(size));
    Bytes(data, size);
    // The empty literal supplies its terminating NUL, one zero byte.
    if (size % 2 != 0) Bytes("", 1);
  }
  // Opens a LIST and returns the offset of its size field, to be patched by CloseList.
  uint64_t OpenList(const char (&code)[5], const char (&type)[5]) {
    Code(code);
    const uint64_t sizeAt = Offset();
    U32(0);
    Code(type);
    return sizeAt;
  }
  // The size counts from the type code on, leaving out the code and the size field: Offset -
  // sizeAt - 4.
  void CloseList(uint64_t sizeAt) { Patch(sizeAt, static_cast<uint32_t>(Offset() - sizeAt - 4)); }
  void Patch(uint64_t at, uint32_t value) { patches_.emplace_back(at, value); }
  // Writes what is buffered and the patched sizes, then closes; the file's length.
  uint64_t Finish() {
    Flush();
    for (const auto& [at, value] : patches_) {
      uint8_t bytes[4];
      StoreU32LE(bytes, value);
      // After the flush every byte is on disk, so these writes replace the zero placeholders.
      file_.WriteAt(at, bytes, 4);
    }
    file_.Close();
    return written_;
  }

 private:
  void Flush() {
    if (buffer_.empty()) return;
    file_.Write(buffer_.data(), buffer_.size());
    written_ += buffer_.size();
    buffer_.clear();
  }
  File file_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  std::vector<std::pair<uint64_t, uint32_t>> patches_;
};

struct IndexEntry {
  char code[4];
  uint32_t flags;
  uint32_t offset;
  uint32_t size;
};

// Worked: a 1001-byte PNG takes 8 + 1001 + 1 = 1010 bytes.
uint64_t ChunkBytes(uint64_t size) { return 8 + size + size % 2; }

// The file's length before writing it, from the sizes of the PNG files as they are on disk now.
uint64_t PlannedFileBytes(const std::vector<FrameInfo>& frames, const VideoPlan& plan, uint64_t samples,
                          uint32_t soundChunk) {
  uint64_t movi = 12;
  uint64_t chunks = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(PathFromUtf8(frames[i].path), error);
    if (error) throw std::runtime_error("Cannot read file: " + frames[i].path + " (" + error.message() + ")");
    // Each repeat of a held frame stores the whole PNG again.
    movi += static_cast<uint64_t>(plan.repeats[i]) * ChunkBytes(size);
    chunks += static_cast<uint64_t>(plan.repeats[i]);
  }
  if (soundChunk > 0) {
    // Worked: 18400 samples in chunks of 800 make 23 full chunks; 18450 would add a 50-sample
    // chunk.
    const uint64_t full = samples / soundChunk;
    movi += full * ChunkBytes(soundChunk);
    chunks += full;
    if (samples % soundChunk != 0) {
      movi += ChunkBytes(samples % soundChunk);
      ++chunks;
    }
  }
  // 12 for the RIFF code, size and type, then the header lists, the movi list, 8 for the idx1 code
  // and size, and 16 bytes per index entry.
  return 12 + kHeaderListBytes + movi + 8 + chunks * kIndexEntryBytes;
}

std::pair<uint32_t, uint32_t> PngSize(const std::vector<uint8_t>& png, const std::string& path) {
  if (png.size() < 24) throw std::runtime_error("PNG file too short: " + path);
  // PNG stores width and height big-endian at bytes 16 and 20, inside the IHDR chunk that comes
  // first.
  return {LoadU32(png.data() + 16, true), LoadU32(png.data() + 20, true)};
}

}  // namespace

std::optional<std::string> FindText(std::string_view line, std::string_view key) {
  const std::optional<size_t> start = ValueStart(line, key);
  // The value must open with a quote right after the colon and runs to the next quote; an empty
  // pair of quotes counts as missing.
  if (!start || *start >= line.size() || line[*start] != '"') return std::nullopt;
  const size_t end = line.find('"', *start + 1);
  if (end == std::string_view::npos || end == *start + 1) return std::nullopt;
  return std::string(line.substr(*start + 1, end - *start - 1));
}

std::optional<int64_t> FindNumber(std::string_view line, std::string_view key) {
  const std::optional<size_t> start = ValueStart(line, key);
  if (!start) return std::nullopt;
  size_t end = *start;
  while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) || line[end] == '-')) ++end;
  int64_t value = 0;
  const char* first = line.data() + *start;
  const char* last = line.data() + end;
  if (first == last) return std::nullopt;
  const auto [stop, error] = std::from_chars(first, last, value);
  if (error != std::errc() || stop != last) return std::nullopt;
  return value;
}

std::vector<std::string> ReadLines(const std::string& pathUtf8) {
  const std::string text = ReadFileText(pathUtf8);
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= makes the text after the last newline a line too; a trailing newline leaves an empty
  // piece, which is dropped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(start, end - start));
    while (!line.empty() && line.front() == '\0') line.remove_prefix(1);
    line = Trim(line);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<FrameInfo> ParseFrames(const std::string& directoryUtf8) {
  const std::filesystem::path index = InFolder(directoryUtf8, "frames.jsonl");
  std::vector<FrameInfo> frames;
  std::error_code error;
  if (!std::filesystem::exists(index, error)) return frames;
  for (const std::string& line : ReadLines(PathToUtf8(index))) {
    const std::optional<std::string> name = FindText(line, "filename");
    const std::optional<int64_t> time = FindNumber(line, "timestamp_ms");
    // Lines lacking a name or time, names with path parts, and names without a regular file are
    // skipped, so each returned path existed at parse time.
    if (!name || !time || !IsBareName(*name)) continue;
    const std::filesystem::path path = InFolder(directoryUtf8, *name);
    if (!std::filesystem::is_regular_file(path, error)) continue;
    frames.push_back({*time, PathToUtf8(path), FindText(line, "speed") == "ff"});
  }
  // Stable, so lines with equal timestamps keep their file order.
  std::stable_sort(frames.begin(), frames.end(), [](const FrameInfo& a, const FrameInfo& b) { return a.time < b.time; });
  return frames;
}

VideoPlan PlanVideo(const std::vector<FrameInfo>& frames) {
  VideoPlan plan;
  int64_t videoMs = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Fast frames ignore the gap to the next screenshot, which shortens those stretches in the
    // video.
    const int64_t hold = frames[i].fast ? kFastFrameMs / kFrameMs : HoldFrames(frames, i);
    plan.repeats.push_back(hold);
    plan.timeMap.emplace_back(frames[i].time, videoMs);
    videoMs += hold * kFrameMs;
    plan.videoFrames += hold;
  }
  return plan;
}

int64_t MapTime(const std::vector<std::pair<int64_t, int64_t>>& timeMap, int64_t sourceMs) {
  if (timeMap.empty()) return 0;
  if (sourceMs <= timeMap.front().first) return timeMap.front().second;
  for (size_t i = 1; i < timeMap.size(); ++i) {
    // Worked: with map (1000,0),(1350,300), source 1175 stops at i = 1 and gives 0 + 175 * 300 /
    // 350 = 150 ms; times past the last screenshot map to its start.
    if (timeMap[i].first < sourceMs) continue;
    const auto& [sourceBefore, videoBefore] = timeMap[i - 1];
    const int64_t sourceSpan = timeMap[i].first - sourceBefore;
    // Equal source times would divide by zero, so the earlier video time is used.
    if (sourceSpan < 1) return videoBefore;
    return videoBefore + (sourceMs - sourceBefore) * (timeMap[i].second - videoBefore) / sourceSpan;
  }
  return timeMap.back().second;
}

uint32_t SampleRate(const std::string& directoryUtf8) {
  std::error_code error;
  // The first .wav in directory order decides the rate, and std::filesystem leaves that order
  // unspecified; the extension match ignores case.
  for (std::filesystem::directory_iterator it(PathFromUtf8(directoryUtf8), error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = PathToUtf8(it->path().extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".wav") continue;
    try {
      const File file = File::Open(PathToUtf8(it->path()), FileOpenMode::OpenRead);
      uint8_t header[kWavHeaderBytes];
      file.ReadAt(0, header, sizeof header);
      return LoadU32(header + 24, false);
    } catch (const std::exception&) {
      // An unreadable clip says nothing about the rate; the next one may.
    }
  }
  return kDefaultRate;
}

void MixSound(const std::string& directoryUtf8, const std::vector<std::pair<int64_t, int64_t>>& timeMap,
              uint32_t sampleRate, std::vector<uint8_t>& track) {
  const std::filesystem::path cutList = InFolder(directoryUtf8, "cutlist.jsonl");
  std::error_code error;
  if (!std::filesystem::exists(cutList, error)) return;
  std::map<std::string, std::vector<uint8_t>> clips;
  const auto clip = [&](const std::string& name) -> const std::vector<uint8_t>& {
    auto found = clips.find(name);
    // Each clip is loaded at most once, however many events name it.
    if (found == clips.end()) found = clips.emplace(name, LoadClip(directoryUtf8, name)).first;
    return found->second;
  };
  const auto position = [&](int64_t sourceMs) {
    // Worked: video time 150 ms at 8000 Hz is sample 1200.
    return std::max<int64_t>(0, MapTime(timeMap, sourceMs) * sampleRate / 1000);
  };
  struct OpenLoop {
    std::string wav;
    int64_t start;
  };
  std::map<std::string, OpenLoop> loops;
  for (const std::string& line : ReadLines(PathToUtf8(cutList))) {
    const std::optional<std::string> type = FindText(line, "type");
    const std::optional<int64_t> time = FindNumber(line, "timestamp_ms");
    if (!type || !time) continue;
    const std::optional<std::string> sound = FindText(line, "sound");
    const std::optional<std::string> wav = FindText(line, "wav");
    const int64_t at = position(*time);
    if (*type == "oneshot" && wav) {
      const std::vector<uint8_t>& samples = clip(*wav);
      // A one-shot is cut at the track's end, not looped.
      for (size_t k = 0; k < samples.size() && at + static_cast<int64_t>(k) < static_cast<int64_t>(track.size()); ++k) {
        AddSample(track[at + k], samples[k]);
      }
    } else if (*type == "loop_start" && sound && wav) {
      // A second loop_start with the same sound label replaces the open one, which then adds
      // nothing.
      loops[*sound] = {*wav, at};
    } else if (*type == "loop_stop" && sound) {
      const auto open = loops.find(*sound);
      if (open == loops.end()) continue;
      AddLooped(track, clip(open->second.wav), open->second.start, at);
      loops.erase(open);
    }
  }
  // Loops never stopped run to the end of the track.
  for (const auto& [label, loop] : loops) {
    AddLooped(track, clip(loop.wav), loop.start, static_cast<int64_t>(track.size()));
  }
}

void Write(const std::string& directoryUtf8, const std::string& outputPathUtf8) {
  Write(directoryUtf8, outputPathUtf8, kMaxFileBytes);
}

void Write(const std::string& directoryUtf8, const std::string& outputPathUtf8, uint64_t maxFileBytes) {
  const std::vector<FrameInfo> frames = ParseFrames(directoryUtf8);
  if (frames.empty()) {
    Console::WriteLine("[AVI] No frames found");
    return;
  }
  const std::vector<uint8_t> firstPng = ReadFileBytes(frames.front().path);
  const auto [width, height] = PngSize(firstPng, frames.front().path);

  const VideoPlan plan = PlanVideo(frames);
  const uint32_t rate = SampleRate(directoryUtf8);
  const int64_t videoMs = plan.videoFrames * kFrameMs;
  // Worked: 8000 Hz and 230 video frames give 23000 ms, 184000 samples and 230 chunks of 800, one
  // per video frame.
  const uint64_t samples = static_cast<uint64_t>(static_cast<int64_t>(rate) * videoMs / 1000);
  const uint32_t soundChunk = rate / kFramesPerSecond;
  // Checked before the sound track is made: a damaged clip header can claim any rate.
  const uint64_t planned = PlannedFileBytes(frames, plan, samples, soundChunk);
  if (planned > maxFileBytes) {
    throw std::runtime_error("Video too large: " + std::to_string(planned) + " bytes would pass the AVI limit of " +
                             std::to_string(maxFileBytes) + " bytes");
  }
  // 128 is silence in unsigned 8-bit sound, so the clips are mixed onto silence.
  std::vector<uint8_t> track(static_cast<size_t>(samples), 128);
  MixSound(directoryUtf8, plan.timeMap, rate, track);

  Console::WriteLine("[AVI] " + std::to_string(frames.size()) + " source frames -> " +
                     std::to_string(plan.videoFrames) + " AVI frames @ " + std::to_string(kFramesPerSecond) +
                     "fps, " + std::to_string(width) + "x" + std::to_string(height) + ", audio " +
                     std::to_string(rate) + "Hz " + std::to_string(videoMs) + "ms");

  ChunkFile out(outputPathUtf8);
  const uint64_t riffSizeAt = out.OpenList("RIFF", "AVI ");

  const uint64_t headerList = out.OpenList("LIST", "hdrl");
  out.Code("avih");
  out.U32(56);
  // 100000 microseconds per frame, 0x110 for the has-index and interleaved flags, the frame count,
  // two streams, then the frame size.
  for (uint32_t value : {100000u, 0u, 0u, 0x110u, static_cast<uint32_t>(plan.videoFrames), 0u, 2u, 0u, width,
                         height, 0u, 0u, 0u, 0u}) {
    out.U32(value);
  }

  const uint64_t videoList = out.OpenList("LIST", "strl");
  out.Code("strh");
  out.U32(56);
  out.Code("vids");
  out.Code("MPNG");
  out.U32(0);  // flags
  out.U16(0);  // priority
  out.U16(0);  // language
  // Scale 1 and rate 10 give 10 frames per second; the length is the video frame count.
  for (uint32_t value : {0u, 1u, static_cast<uint32_t>(kFramesPerSecond), 0u, static_cast<uint32_t>(plan.videoFrames),
                         0u}) {
    out.U32(value);
  }
  out.I32(-1);  // quality
  out.U32(0);   // sample size
  for (uint16_t value : {uint16_t{0}, uint16_t{0}, static_cast<uint16_t>(width), static_cast<uint16_t>(height)}) {
    out.U16(value);
  }
  out.Code("strf");
  out.U32(40);
  // A 40-byte bitmap header: MPNG, 24 bits per pixel, and width * height * 3 as the image size.
  out.U32(40);
  out.U32(width);
  out.U32(height);
  out.U16(1);
  out.U16(24);
  out.Code("MPNG");
  out.U32(static_cast<uint32_t>(uint64_t{width} * height * 3));
  for (int i = 0; i < 4; ++i) out.U32(0);
  out.CloseList(videoList);

  const uint64_t audioList = out.OpenList("LIST", "strl");
  out.Code("strh");
  out.U32(56);
  out.Code("auds");
  out.U32(0);  // handler
  out.U32(0);  // flags
  out.U16(0);  // priority
  out.U16(0);  // language
  // The rate over scale 1 is samples per second, and the length counts samples, each one byte.
  for (uint32_t value : {0u, 1u, rate, 0u, static_cast<uint32_t>(track.size()), 0u}) out.U32(value);
  out.I32(-1);  // quality
  out.U32(1);   // sample size
  for (int i = 0; i < 4; ++i) out.U16(0);
  out.Code("strf");
  out.U32(18);
  out.U16(1);  // PCM
  out.U16(1);  // mono
  out.U32(rate);
  // Bytes per second equal the rate, since one mono 8-bit sample is one byte.
  out.U32(rate);
  out.U16(1);
  out.U16(8);
  out.U16(0);
  out.CloseList(audioList);
  out.CloseList(headerList);

  const uint64_t moviList = out.OpenList("LIST", "movi");
  // Index offsets count from the "movi" type code, four bytes past the list's size field.
  const uint64_t moviCode = moviList + 4;
  std::vector<IndexEntry> index;
  size_t soundWritten = 0;
  const auto soundChunkNow = [&] {
    const size_t size = std::min<size_t>(soundChunk, track.size() - soundWritten);
    index.push_back({{'0', '1', 'w', 'b'}, 0, static_cast<uint32_t>(out.Offset() - moviCode), static_cast<uint32_t>(size)});
    out.Chunk("01wb", track.data() + soundWritten, size);
    soundWritten += size;
  };
  for (size_t i = 0; i < frames.size(); ++i) {
    // A frame is read once however long it is held.
    const std::vector<uint8_t> png = i == 0 ? firstPng : ReadFileBytes(frames[i].path);
    for (int64_t r = 0; r < plan.repeats[i]; ++r) {
      // Checked per chunk because a PNG on disk may have grown since the plan was made.
      if (out.Offset() + ChunkBytes(png.size()) > maxFileBytes) {
        throw std::runtime_error("Video too large: a frame changed size while the video was written");
      }
      // Flag 0x10 marks every video chunk as a key frame, since each PNG stands alone.
      index.push_back({{'0', '0', 'd', 'c'}, 0x10, static_cast<uint32_t>(out.Offset() - moviCode),
                       static_cast<uint32_t>(png.size())});
      out.Chunk("00dc", png.data(), png.size());
      // One sound chunk after each video chunk interleaves the two streams in 100 ms steps; any
      // samples left over follow the last frame.
      if (soundChunk > 0 && soundWritten < track.size()) soundChunkNow();
    }
  }
  while (soundChunk > 0 && soundWritten < track.size()) soundChunkNow();
  out.CloseList(moviList);

  out.Code("idx1");
  out.U32(static_cast<uint32_t>(index.size() * kIndexEntryBytes));
  for (const IndexEntry& entry : index) {
    out.Bytes(entry.code, 4);
    out.U32(entry.flags);
    out.U32(entry.offset);
    out.U32(entry.size);
  }
  if (out.Offset() > maxFileBytes) throw std::runtime_error("Video too large: the index passes the AVI limit");
  // The RIFF size leaves out its own code and size field.
  out.Patch(riffSizeAt, static_cast<uint32_t>(out.Offset() - 8));
  const uint64_t length = out.Finish();

  Console::WriteLine("[AVI] Written: " + outputPathUtf8 + " (" + std::to_string(length / 1024) + "KB, " +
                     std::to_string(plan.videoFrames) + " frames)");
}

}  // namespace AviWriter
