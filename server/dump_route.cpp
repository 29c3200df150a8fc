// "/dump": one strip window fetched as 16-bit planes and run through the program's own correction chain, with the
// planes written to files after every stage (raw, density, CIELAB, sRGB) for inspection outside the program.
#include <vector>

#include "base/console.h"
#include "imaging/film_color.h"
#include "imaging/film_conversion.h"
#include "output/save_host.h"
#include "output/tiff_saver.h"
#include "server/color_service.h"
#include "server/diagnostic_output.h"
#include "server/icc_profile.h"
#include "server/scan_server.h"
#include "server/window_render.h"

namespace ScanServer {
namespace {

constexpr int32_t kDefaultControl = 0xC80;

void DumpLog(const std::string& text) { Console::WriteLine("[DUMP] " + text); }

// The profile is loaded once and shared with the tile routes; a damaged one counts as missing here.
bool ProfileReady() {
  if (IccProfile::IsLoaded()) return true;
  try {
    return IccProfile::Load();
  } catch (const std::exception& e) {
    DumpLog(std::string("ICC profile not usable: ") + e.what());
    return false;
  }
}

}  // namespace

void HandleDump(IByteStream& stream, const std::string& query) {
  const QueryParams params(query);
  const std::optional<WindowRequest> request = OpenWindowRequest(stream, params, kDefaultControl);
  if (!request) return;
  CreateDiagnosticFolder();
  const std::optional<ClientMemoryWindow> saved = RenderWindowOrReply(stream, request->View, request->Left,
                                                                      request->Width, request->Control,
                                                                      kClientMemory16Bit);
  if (!saved) return;
  const ClientMemoryWindow& window = *saved;
  if (const std::string problem = CheckHeader(window, kClientMemory16Bit, request->Width, request->View.StripHeight);
      !problem.empty()) {
    Log(problem);
    ColorService::SendText(stream, 500, problem);
    return;
  }
  const ClientMemoryHeader& h = window.Header;
  const int32_t w = h.Width;
  const int32_t hgt = h.Height;
  const int32_t channels = PlanesOf(h, kClientMemory16Bit);
  const int64_t stageBytes = int64_t{w} * hgt * channels * 2;
  DumpLog("Tile: " + std::to_string(w) + "x" + std::to_string(hgt) + "x" + std::to_string(channels) + " (" +
          std::to_string(stageBytes) + " bytes)");
  // The stages work in place on one host-order copy: the vendor may put the planes at an odd offset, where 16-bit
  // samples cannot be used in place.
  std::vector<uint16_t> planes = HostSamples(window, stageBytes / 2);

  const std::string stem = "dump_L" + std::to_string(request->Left);
  std::string files;
  const auto written = [&](const std::string& name) {
    files += (files.empty() ? "\"" : ",\"") + name + "\"";
    return DiagnosticFolder() + name;
  };
  const std::string rawPath = written(stem + "_raw.bin");
  WriteNativeToFile(rawPath, planes.data(), stageBytes);
  DumpLog("Saved raw: " + rawPath);
  if (channels >= 3) {
    const auto film = static_cast<FilmColor>(SavePipeline::Settings().CurrentFilmColor());
    ColorCorrection::ApplyFilmColor(planes.data(), w, hgt, film);
    const std::string densityPath = written(stem + "_density.bin");
    WriteNativeToFile(densityPath, planes.data(), stageBytes);
    DumpLog("Saved density-corrected: " + densityPath);
    TiffSaver::SaveTiff(written(stem + "_density.tif"), planes.data(), w, hgt, true, 3, false, false, 0, std::nullopt);
    if (!ProfileReady()) {
      files += ",\"icc_not_loaded\"";
    } else {
      IccProfile::ApplyA2B0(planes.data(), w, hgt);
      const std::string labPath = written(stem + "_lab.bin");
      WriteNativeToFile(labPath, planes.data(), stageBytes);
      DumpLog("Saved Lab: " + labPath);
      IccProfile::LabToSrgb(planes.data(), w, hgt);
      WriteNativeToFile(written(stem + "_srgb.bin"), planes.data(), stageBytes);
      const std::string srgbTiff = written(stem + "_srgb.tif");
      TiffSaver::SaveTiff(srgbTiff, planes.data(), w, hgt, false, 3, false, false, 0, std::nullopt);
      DumpLog("Saved sRGB TIFF: " + srgbTiff);
    }
  }
  ColorService::SendJson(stream, 200,
                         "{\"left\":" + std::to_string(request->Left) + ",\"width\":" + std::to_string(request->Width) +
                             ",\"dimW\":" + std::to_string(w) + ",\"dimH\":" + std::to_string(hgt) +
                             ",\"channels\":" + std::to_string(channels) + ",\"files\":[" + files + "]}");
}

}  // namespace ScanServer
