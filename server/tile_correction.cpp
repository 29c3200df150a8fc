/*
 * Runs the named colour chain on a planar 16-bit tile in place and works out the shift that later
 * steps and the TIFF writer use. Every chain except "rawicc" first applies the film-type
 * conversion. After that step, one branch per chain name runs: automatic white balance, the ICC
 * transform with Lab-to-sRGB, a fixed gray-world balance with tone curve, or tone curves learnt
 * from a reference rendering that falls back to the fixed balance. A chain that completes returns
 * shift 0. "density" and the ICC fallback keep a nonzero shift. ApplyGammaStep then rescales a
 * still-shifted image by four before applying gamma.
 */
#include "server/tile_correction.h"

#include <algorithm>

#include "imaging/film_conversion.h"
#include "imaging/tone_curve.h"
#include "imaging/white_balance.h"
#include "server/icc_profile.h"
#include "server/scan_server_internal.h"
#include "server/transfer_curves.h"

namespace ScanServer {
namespace {

// Runs gray-world balance, then tone curve, then the stretch to 16 bits. It serves the
// fixed-balance chain and the fallback of the two guided chains.
void FixedBalance(TileImage& image) {
  ColorCorrection::GrayWorldWhiteBalance(image.Samples.data(), image.Width, image.Height);
  ColorCorrection::ApplyToneCurve(image.Samples.data(), image.Width, image.Height);
  ColorCorrection::StretchTo16Bit(image.Samples.data(), image.Width, image.Height);
}

// Tone curves learnt from the vendor's 8-bit rendering; false (with the reason logged) when there is none to learn
// from.
bool GuidedCurves(TileImage& image, const ReferenceRenderer& reference) {
  // The reference renders at the tile's own dimensions. BuildCurves throws if the model holds
  // fewer than 3 × Width × Height bytes. Exceptions from the reference or from BuildCurves pass to
  // ApplyCorrection's catch.
  const std::optional<std::vector<uint8_t>> model = reference(image.Width, image.Height);
  if (!model) return false;
  const TransferCurves::Curves curves = TransferCurves::BuildCurves(
      image.Samples.data(), model->data(), static_cast<int64_t>(model->size()), image.Width, image.Height);
  TransferCurves::ApplyCurves(image.Samples.data(), image.Width, image.Height, curves);
  Log("kodak8: Transfer curves applied successfully");
  return true;
}

}  // namespace

bool IsCorrectionChain(const std::string& correct) {
  static const char* const kChains[] = {"density", "wb", "icc", "full", "rawicc", "kodak", "kodak8", "guided16"};
  return std::find(std::begin(kChains), std::end(kChains), correct) != std::end(kChains);
}

int32_t ApplyCorrection(TileImage& image, const std::string& correct, int32_t shift, FilmColor filmColor,
                        const ReferenceRenderer& reference) {
  // An unknown name or fewer than three planes leaves the samples untouched, and the caller's
  // shift comes back as given.
  if (!IsCorrectionChain(correct) || image.Planes < 3) return shift;
  uint16_t* samples = image.Samples.data();
  // Every chain but "rawicc" starts from the film-type conversion; "rawicc" gives the ICC
  // transform the raw sensor values.
  if (correct != "rawicc") {
    Log("Applying density LUT + color matrix correction (Stages 1+2)");
    ColorCorrection::ApplyFilmColor(samples, image.Width, image.Height, filmColor);
  } else {
    Log("Skipping density correction \xE2\x80\x94 applying ICC to raw sensor data");
  }

  if (correct == "kodak") {
    Log("Applying Kodak WB + tone curve (Approach A)");
    FixedBalance(image);
    return 0;
  }
  // Both guided chains take this path. A false result or any std::exception ends in the fixed
  // balance, so the tile is always balanced one way or the other.
  if (correct == "kodak8" || correct == "guided16") {
    Log("Building Kodak-guided transfer curves (Approach B)");
    bool guided = false;
    try {
      guided = GuidedCurves(image, reference);
    } catch (const std::exception& e) {
      Log(std::string("kodak8 error: ") + e.what());
    }
    if (!guided) {
      Log("Curve building failed, falling back to Kodak WB");
      FixedBalance(image);
    }
    return 0;
  }
  if (correct == "wb") {
    Log("Applying auto white-balance + levels");
    ColorCorrection::AutoWhiteBalance(samples, image.Width, image.Height);
    return 0;
  }
  if (correct == "icc" || correct == "full" || correct == "rawicc") {
    // The profile is loaded only on first use. The second check catches a load that left it
    // unavailable.
    if (!IccProfile::IsLoaded()) {
      Log("Loading ICC profile...");
      IccProfile::Load();
    }
    if (!IccProfile::IsLoaded()) {
      Log("ICC profile not available, falling back to density-only");
      // Only the film conversion has run, so the shift stays nonzero: 0 becomes 1, and 2 stays 2.
      return shift == 0 ? 1 : shift;
    }
    Log("Applying ICC A2B0 transform (Stage 3)");
    IccProfile::ApplyA2B0(samples, image.Width, image.Height);
    Log("Converting Lab \xE2\x86\x92 sRGB");
    IccProfile::LabToSrgb(samples, image.Width, image.Height);
    return 0;
  }
  return shift == 0 ? 1 : shift;  // "density"
}

int32_t ApplyGammaStep(TileImage& image, double gamma, int32_t shift) {
  // Written as a negated range so that NaN also skips the step.
  if (!(gamma > 0.01 && gamma < 10) || image.Planes < 3) return shift;
  if (shift != 0) {
    // Black-and-white film reaches 16858 after its conversion: such samples saturate rather than wrap round.
    for (uint16_t& s : image.Samples) s = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{s} * 4, 65535));
    // The samples now use the full 16-bit range, for example 16383 becomes 65532, so no shift
    // remains.
    shift = 0;
  }
  ColorCorrection::ApplyGamma(image.Samples.data(), image.Width, image.Height, gamma);
  return shift;
}

}  // namespace ScanServer
