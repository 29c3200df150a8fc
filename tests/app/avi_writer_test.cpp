/*
 * Checks AviWriter end to end on capture folders built in temporary directories, judging the
 * output with independent tools. ffprobe and ffmpeg show what a player sees, and a Python layout
 * reader, whose path comes from AVI_LAYOUT, reports chunk order, headers and index as key=value
 * lines. CaptureFolder writes real PNGs through ImageMagick's convert, plus frames.jsonl,
 * cutlist.jsonl and WAV clips, appending lines as a run would. Other tests call the helpers
 * directly: hold planning, the source-to-video time map, the line search, sound mixing and the
 * choice of sample rate.
 */
#include "app/avi_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/avi_writer_internal.h"
#include "base/byte_order.h"
#include "base/file.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_folder.h"

namespace {

using TimeMap = std::vector<std::pair<int64_t, int64_t>>;

// Stderr is folded into stdout so that tool complaints appear in the compared text. A non-zero
// status from pclose is appended, so an expected output cannot match after a failure.
std::string RunCommand(const std::string& command) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot run " + command;
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  const int status = pclose(pipe);
  if (status != 0) out += "[exit " + std::to_string(status) + "]";
  return out;
}

// "key=value" lines of the independent layout reader.
std::map<std::string, std::string> Layout(const std::string& avi) {
  // Needs AVI_LAYOUT set to the layout script's path; the AVI path is single-quoted for the shell.
  const std::string text = RunCommand(std::string("python3 ") + std::getenv("AVI_LAYOUT") + " '" + avi + "'");
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    // Lines without '=' are gathered under "error", so any complaint from the reader surfaces in
    // the test's failure text.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    else fields["error"] += line + "\n";
    // Stepping past the last newline ends the loop, so a trailing newline adds no empty entry.
    start = end + 1;
  }
  return fields;
}

std::string Repeat(const std::string& item, int count) {
  std::string text;
  // Copies are joined by single spaces: Repeat("x", 3) gives "x x x", the form of the reader's
  // order field.
  for (int i = 0; i < count; ++i) text += (text.empty() ? "" : " ") + item;
  return text;
}

// A capture folder as a run leaves it: PNG screenshots, their index, the cut list and the WAV clips.
class CaptureFolder {
 public:
  std::string Path() const { return folder_.Path(); }
  std::string File(const std::string& name) const { return folder_.File(name); }

  // A real PNG made by ImageMagick.
  void Png(const std::string& name, int width, int height, const std::string& colour = "red") {
    // Any output at all from convert counts as failure, since RunCommand folds stderr in.
    const std::string out = RunCommand("convert -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:" +
                                colour + " 'png24:" + File(name) + "'");
    ASSERT_EQ(out, "");
  }
  // By default a 64x48 red PNG. fast adds "speed":"ff", which the planner holds for two video
  // frames whatever the gap.
  void Frame(int64_t time, const std::string& name, bool fast = false, int width = 64, int height = 48) {
    Png(name, width, height);
    IndexLine("{\"filename\":\"" + name + "\",\"timestamp_ms\":" + std::to_string(time) +
              ",\"event_type\":\"log\"" + (fast ? ",\"speed\":\"ff\"" : "") + "}");
  }
  // Lines end in CRLF; the index and cut-list parsers have to accept that.
  void IndexLine(const std::string& line) { Append("frames.jsonl", line + "\r\n"); }
  void CutLine(const std::string& line) { Append("cutlist.jsonl", line + "\r\n"); }
  // A WAV clip: the 44-byte header (only the rate at byte 24 is read) and the samples.
  void Wav(const std::string& name, uint32_t rate, const std::vector<uint8_t>& samples) {
    // Only "RIFF" and the rate are filled in, with the rest of the header left zero, so the reader
    // must depend on nothing else.
    std::vector<uint8_t> bytes(44, 0);
    std::copy_n("RIFF", 4, bytes.begin());
    StoreU32LE(bytes.data() + 24, rate);
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    WriteFileBytes(File(name), bytes.data(), bytes.size());
  }

 private:
  void Append(const std::string& name, const std::string& text) {
    std::string all;
    // WriteFileBytes replaces the whole file, so appending reads the old text first.
    if (std::filesystem::exists(folder_.Dir() / name)) all = ReadFileText(File(name));
    all += text;
    WriteFileBytes(File(name), all.data(), all.size());
  }
  TestSupport::TempFolder folder_{"avi"};
};

class AviWriterTest : public ::testing::Test {
 protected:
  std::string Avi() const { return capture.File("promo.avi"); }
  TestSupport::ConsoleCapture console;
  CaptureFolder capture;
};

TEST_F(AviWriterTest, OneScreenshotIsOneSecondOfVideoAndSound) {
  // One screenshot is held for ten frames at 10 fps, one second in all. The sound is 8000 samples
  // of silence (128), split into 800 per video frame.
  capture.Frame(1767225600000, "frame_0019B7C2D1C00.png");
  AviWriter::Write(capture.Path(), Avi());

  // The size in whole KiB, as the writer's log line prints it.
  const std::string length = std::to_string(std::filesystem::file_size(Avi()) / 1024);
  EXPECT_EQ(console.Lines(),
            (std::vector<std::string>{"[AVI] 1 source frames -> 10 AVI frames @ 10fps, 64x48, audio 8000Hz 1000ms",
                                      "[AVI] Written: " + Avi() + " (" + length + "KB, 10 frames)"}));
  // ffprobe's reading: PNG video at 10 fps with 10 frames, unsigned 8-bit mono sound of 8000 samples, 1 s in all;
  // ffmpeg decodes the sound to exactly those samples.
  EXPECT_EQ(RunCommand("ffprobe -v error -count_packets -show_entries "
                       "stream=codec_name,codec_type,r_frame_rate,sample_rate,channels,nb_frames,nb_read_packets:"
                       "format=duration -of compact '" + Avi() + "'"),
            "stream|codec_name=png|codec_type=video|r_frame_rate=10/1|nb_frames=10|nb_read_packets=10\n"
            "stream|codec_name=pcm_u8|codec_type=audio|sample_rate=8000|channels=1|r_frame_rate=0/0|nb_frames=8000|"
            "nb_read_packets=10\n"
            "format|duration=1.000000\n");
  // The decoded audio is exactly 8000 bytes, one per unsigned 8-bit sample.
  EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + Avi() + "' -map 0:a -f u8 - | wc -c"), "8000\n");

  const auto layout = Layout(Avi());
  EXPECT_EQ(layout.count("error"), 0u) << layout.at("error");
  EXPECT_EQ(layout.at("riff_size_ok"), "1");
  EXPECT_EQ(layout.at("index_ok"), "1");
  // 100000 microseconds per frame gives 10 fps; then 10 frames, 2 streams and the first frame's
  // size.
  EXPECT_EQ(layout.at("avih"), "100000 272 10 2 64x48");
  const std::string png = std::to_string(std::filesystem::file_size(capture.File("frame_0019B7C2D1C00.png")));
  // Each 800-sample audio chunk follows its video chunk, ten times over.
  EXPECT_EQ(layout.at("order"), Repeat("00dc:" + png + " 01wb:800", 10));
  EXPECT_EQ(layout.at("samples"), "8000");
  // Run-length notation: the value 128 repeated 8000 times.
  EXPECT_EQ(layout.at("sound"), "128*8000");
}

TEST_F(AviWriterTest, HeadersCarryTheStreamsAsTheFormatDescribesThem) {
  capture.Frame(1000, "frame_a.png", false, 320, 200);
  capture.Frame(1100, "frame_b.png", false, 100, 80);  // a later size is stored as it is
  AviWriter::Write(capture.Path(), Avi());
  const auto layout = Layout(Avi());
  // 11 frames: the first frame is held one frame for its 100 ms gap and the last frame ten. The
  // size comes from the first PNG only.
  EXPECT_EQ(layout.at("avih"), "100000 272 11 2 320x200");
  // Bitmap header: 40, 320, 200, 1 plane, 24 bits, "MPNG", 320*200*3, then zeros.
  EXPECT_EQ(layout.at("strh"), "auds b'\\x00\\x00\\x00\\x00' 1 8000 0 8800 -1 1 (0, 0, 0, 0)");
  EXPECT_EQ(layout.at("strf"), "18 01000100401f0000401f0000010008000000");
}

TEST_F(AviWriterTest, TheVideoStreamHeaderTruncatesItsRectangleTo16Bits) {
  // Only the header of the first PNG is read for the size: signature, IHDR length and code, width, height.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                              0, 1, 0x11, 0x72, 0, 0, 0, 2, 8, 2, 0, 0, 0};
  // Only the header bytes exist. The writer reads the size from them and stores the file's bytes
  // as they are.
  WriteFileBytes(capture.File("frame_a.png"), png.data(), png.size());
  capture.IndexLine("{\"filename\":\"frame_a.png\",\"timestamp_ms\":1000}");
  AviWriter::Write(capture.Path(), Avi());
  // The layout map keeps the audio stream's lines; the video stream's are read from the whole output.
  const std::string text = RunCommand(std::string("python3 ") + std::getenv("AVI_LAYOUT") + " '" + Avi() + "'");
  // The rectangle fields hold 16 bits, so a width of 70002 wraps to 4466 (70002 - 65536), while
  // the bitmap header keeps the full width.
  EXPECT_NE(text.find("strh=vids b'MPNG' 1 10 0 10 -1 0 (0, 0, 4466, 2)"), std::string::npos) << text;
  // 40, width 70002, height 2, 1 plane, 24 bits, "MPNG", 70002 x 2 x 3 bytes, four zeros.
  EXPECT_NE(text.find("strf=40 2800000072110100020000000100180" "04d504e47ac680600" + std::string(32, '0')),
            std::string::npos)
      << text;
}

// The input frames, the expected holds in video frames, and the expected (source ms, video ms)
// pairs.
struct HoldCase {
  const char* name;
  std::vector<AviWriter::FrameInfo> frames;
  std::vector<int64_t> repeats;
  TimeMap timeMap;
};

TEST(AviVideoPlan, FramesAreHeldForTheirTimeAndFastOnesForTwoFrames) {
  // A hold is the gap to the next frame in 100 ms video frames, rounded down but at least one: 250
  // ms gives 2 and 40 ms gives 1. The last frame gets 10 and a fast frame 2. Each frame's video
  // time is the sum of the earlier holds times 100 ms.
  const std::vector<HoldCase> cases = {
      {"one frame", {{5000, "a", false}}, {10}, {{5000, 0}}},
      {"250 ms apart", {{5000, "a", false}, {5250, "b", false}}, {2, 10}, {{5000, 0}, {5250, 200}}},
      {"closer than a video frame", {{5000, "a", false}, {5040, "b", false}}, {1, 10}, {{5000, 0}, {5040, 100}}},
      {"fast whatever the gap", {{0, "a", true}, {60000, "b", true}, {60010, "c", false}}, {2, 2, 10},
       {{0, 0}, {60000, 200}, {60010, 400}}},
  };
  for (const HoldCase& c : cases) {
    const AviWriter::VideoPlan plan = AviWriter::PlanVideo(c.frames);
    EXPECT_EQ(plan.repeats, c.repeats) << c.name;
    EXPECT_EQ(plan.timeMap, c.timeMap) << c.name;
  }
}

TEST(AviVideoPlan, SourceTimesMapOntoTheVideoTimeLine) {
  // A repeated source time, and a tail where 10 s of source maps onto 200 ms of video.
  const TimeMap map = {{1000, 0}, {2000, 1000}, {2000, 1000}, {12000, 1200}};
  // Times are linear between entries and clamped outside them: 7000 lies halfway from 2000 to
  // 12000, so it maps to 1000 + 100 = 1100.
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 0}, {1000, 0}, {1500, 500}, {2000, 1000}, {7000, 1100}, {11999, 1199}, {12000, 1200}, {99999, 1200}};
  for (const auto& [source, video] : cases) EXPECT_EQ(AviWriter::MapTime(map, source), video) << source;
  EXPECT_EQ(AviWriter::MapTime({}, 5), 0);
  // Equal source times: the earlier entry's video time.
  EXPECT_EQ(AviWriter::MapTime({{0, 0}, {10, 300}, {10, 900}}, 10), 300);
}

TEST(AviLineSearch, MembersAreFoundByPlainSearch) {
  // FindText takes quoted values only, and an empty value counts as absent.
  const std::string line = "{\"filename\":\"frame_1.png\",\"timestamp_ms\":-42,\"speed\":\"ff\",\"empty\":\"\"}";
  EXPECT_EQ(AviWriter::FindText(line, "filename"), "frame_1.png");
  EXPECT_EQ(AviWriter::FindText(line, "speed"), "ff");
  EXPECT_EQ(AviWriter::FindText(line, "empty"), std::nullopt);
  EXPECT_EQ(AviWriter::FindText(line, "missing"), std::nullopt);
  EXPECT_EQ(AviWriter::FindNumber(line, "timestamp_ms"), -42);
  // FindNumber refuses a quoted number, trailing characters and a value beyond int64.
  EXPECT_EQ(AviWriter::FindNumber("{\"timestamp_ms\":\"12\"}", "timestamp_ms"), std::nullopt);
  EXPECT_EQ(AviWriter::FindNumber("{\"timestamp_ms\":1-2}", "timestamp_ms"), std::nullopt);
  EXPECT_EQ(AviWriter::FindNumber("{\"timestamp_ms\":99999999999999999999}", "timestamp_ms"), std::nullopt);
}

TEST_F(AviWriterTest, ListedFramesAreSortedAndBrokenOrMissingOnesLeftOut) {
  // The PNGs are created out of order; the result is sorted by timestamp, not by creation or index
  // order.
  capture.Png("frame_b.png", 8, 8);
  capture.Png("frame_a.png", 8, 8);
  capture.Png("frame_c.png", 8, 8);
  capture.IndexLine("{\"filename\":\"frame_b.png\",\"timestamp_ms\":2000,\"event_type\":\"log\",\"speed\":\"ff\"}");
  // NUL bytes and blanks before the object are tolerated.
  capture.IndexLine(std::string(2, '\0') + "  {\"filename\":\"frame_a.png\",\"timestamp_ms\":1000}");
  // The remaining lines are all dropped: an empty line, a missing file, a missing timestamp, a
  // path out of the folder, and text that is not JSON.
  capture.IndexLine("");
  capture.IndexLine("{\"filename\":\"frame_gone.png\",\"timestamp_ms\":1500}");
  capture.IndexLine("{\"filename\":\"frame_c.png\"}");
  capture.IndexLine("{\"filename\":\"../avi/frame_c.png\",\"timestamp_ms\":1700}");
  capture.IndexLine("not json at all");
  const std::vector<AviWriter::FrameInfo> frames = AviWriter::ParseFrames(capture.Path());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].time, 1000);
  EXPECT_EQ(frames[0].path, capture.File("frame_a.png"));
  EXPECT_FALSE(frames[0].fast);
  EXPECT_EQ(frames[1].time, 2000);
  EXPECT_TRUE(frames[1].fast);
}

TEST_F(AviWriterTest, NoListedFrameWritesNoFile) {
  AviWriter::Write(capture.Path(), Avi());
  // The first Write has no index; the second has an index naming only a missing file. Neither
  // creates the AVI.
  capture.IndexLine("{\"filename\":\"frame_gone.png\",\"timestamp_ms\":1500}");
  AviWriter::Write(capture.Path(), Avi());
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{"[AVI] No frames found", "[AVI] No frames found"}));
  EXPECT_FALSE(std::filesystem::exists(Avi()));
}

TEST_F(AviWriterTest, AFirstFrameTooShortForItsSizeFails) {
  // Four bytes hold no size header, so Write throws before it creates any output.
  WriteFileBytes(capture.File("frame_a.png"), "\x89PNG", 4);
  capture.IndexLine("{\"filename\":\"frame_a.png\",\"timestamp_ms\":1500}");
  EXPECT_THROW(AviWriter::Write(capture.Path(), Avi()), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(Avi()));
}

TEST_F(AviWriterTest, AVideoPastTheFormatLimitIsRefusedBeforeTheFileExists) {
  capture.Frame(1000, "frame_a.png");
  const uint64_t png = std::filesystem::file_size(capture.File("frame_a.png"));
  // The expected file size: ten PNG chunks with 8-byte headers, padded to even length, ten audio
  // chunks of 800 samples, 20 index entries of 16 bytes, and fixed header bytes.
  const uint64_t needed = 12 + 302 + 12 + 10 * (8 + png + png % 2) + 10 * (8 + 800) + 8 + 20 * 16;
  try {
    // The third argument is the size limit; one byte under it must refuse and leave no file
    // behind.
    AviWriter::Write(capture.Path(), Avi(), needed - 1);
    FAIL() << "written past the limit";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("Video too large"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(std::filesystem::exists(Avi()));
  // Exactly at the limit it is written.
  console.Clear();
  AviWriter::Write(capture.Path(), Avi(), needed);
  // An exact size match confirms that the estimate equals what is written.
  EXPECT_EQ(std::filesystem::file_size(Avi()), needed);
}

TEST_F(AviWriterTest, ClipsAreMixedAtTheirVideoTime) {
  // Unsigned 8-bit samples centred on 128; each clip adds its offset from 128 into the track.
  capture.Wav("oneshot.wav", 8000, {200, 200, 60});
  capture.Wav("loop.wav", 8000, {138, 118});
  capture.Wav("header_only.wav", 8000, {});
  // Video time = source time - 1000 (one frame at 1000, the next at 3000 held for 20 frames).
  const TimeMap map = {{1000, 0}, {3000, 2000}};
  capture.CutLine("{\"type\":\"oneshot\",\"sound\":\"trigger:A\",\"timestamp_ms\":1001,\"wav\":\"oneshot.wav\"}");
  // The same one-shot at the same time twice: both copies are mixed in.
  capture.CutLine("{\"type\":\"oneshot\",\"sound\":\"trigger:A\",\"timestamp_ms\":1001,\"wav\":\"oneshot.wav\"}");
  capture.CutLine("{\"type\":\"loop_start\",\"sound\":\"loop:X\",\"timestamp_ms\":1002,\"wav\":\"loop.wav\"}");
  capture.CutLine("{\"type\":\"loop_stop\",\"sound\":\"loop:X\",\"timestamp_ms\":1003}");
  capture.CutLine("{\"type\":\"loop_stop\",\"sound\":\"loop:X\",\"timestamp_ms\":1004}");  // not open: nothing
  // A missing file, a header-only clip and a line without a time all contribute nothing.
  capture.CutLine("{\"type\":\"oneshot\",\"sound\":\"trigger:B\",\"timestamp_ms\":1003,\"wav\":\"missing.wav\"}");
  capture.CutLine("{\"type\":\"oneshot\",\"sound\":\"trigger:C\",\"timestamp_ms\":1003,\"wav\":\"header_only.wav\"}");
  capture.CutLine("{\"type\":\"oneshot\",\"sound\":\"trigger:D\",\"wav\":\"oneshot.wav\"}");  // no time
  capture.CutLine("{\"type\":\"loop_start\",\"sound\":\"loop:Y\",\"timestamp_ms\":1005,\"wav\":\"loop.wav\"}");
  // 40 samples of silence, 5 ms at 8000 Hz.
  std::vector<uint8_t> track(40, 128);
  AviWriter::MixSound(capture.Path(), map, 8000, track);
  // At 8000 Hz one millisecond is 8 samples. The one-shot twice: 128+72+72 = 255 (clamped), 60-68-68 -> 0.
  std::vector<uint8_t> expected(40, 128);
  // Source 1001 maps to video 1 ms, which is sample 8.
  expected[8] = 255;
  expected[9] = 255;
  expected[10] = 0;
  // The first loop from 16 up to 24 (exclusive), the open one from 40: past the end of this track, so nothing.
  for (int j = 16; j < 24; ++j) expected[j] = (j - 16) % 2 == 0 ? 138 : 118;
  EXPECT_EQ(track, expected);
}

TEST_F(AviWriterTest, AnOpenLoopPlaysToTheEnd) {
  // Frames at 1000 and 2000: the first is held 10 frames for its 1 s gap and the last another 10,
  // giving 2 s.
  capture.Frame(1000, "frame_a.png");
  capture.Frame(2000, "frame_b.png");
  capture.Wav("loop_Ready.wav", 8000, {130, 126});
  capture.CutLine("{\"type\":\"loop_start\",\"sound\":\"loop:Ready\",\"timestamp_ms\":1500,\"wav\":\"loop_Ready.wav\"}");
  AviWriter::Write(capture.Path(), Avi());
  // 2 s of video; the loop from 0.5 s (sample 4000) to the end.
  const std::string sound = Layout(Avi()).at("sound");
  // 4000 silent samples, then the two-sample loop 6000 times fills the remaining 12000.
  EXPECT_TRUE(sound == "128*4000 " + Repeat("130*1 126*1", 6000)) << sound.substr(0, 200);
}

TEST_F(AviWriterTest, An11025HzClipGivesChunksOf1102AndTheRestAfterTheLastFrame) {
  capture.Frame(1000, "frame_a.png");
  capture.Wav("trigger_X.wav", 11025, {128});
  AviWriter::Write(capture.Path(), Avi());
  const auto layout = Layout(Avi());
  const std::string png = std::to_string(std::filesystem::file_size(capture.File("frame_a.png")));
  // 11025 samples: 10 chunks of 1102 with the frames, then 5 more samples.
  EXPECT_EQ(layout.at("order"), Repeat("00dc:" + png + " 01wb:1102", 10) + " 01wb:5");
  EXPECT_EQ(layout.at("samples"), "11025");
  EXPECT_EQ(layout.at("index_ok"), "1");
  // The clip's rate becomes the track's rate.
  EXPECT_NE(console.Lines().front().find("audio 11025Hz 1000ms"), std::string::npos) << console.All();
}

TEST_F(AviWriterTest, UnreadableClipsDoNotSetTheRate) {
  // Four bytes carry no rate, so this clip is skipped and the readable clip's 22050 is used; a
  // folder without clips gets 8000.
  WriteFileBytes(capture.File("a_short.wav"), "RIFF", 4);
  capture.Wav("b.wav", 22050, {});
  EXPECT_EQ(AviWriter::SampleRate(capture.Path()), 22050u);
  TestSupport::TempFolder empty("avi-empty");
  EXPECT_EQ(AviWriter::SampleRate(empty.Path()), 8000u);
}

}  // namespace
