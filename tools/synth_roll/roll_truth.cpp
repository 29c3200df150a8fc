#include "tools/synth_roll/roll_truth.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "base/file.h"

namespace {

FrameDetect::CameraType CameraFromName(const std::string& name) {
  if (name == "Standard") return FrameDetect::CameraType::Standard;
  if (name == "HalfFrame") return FrameDetect::CameraType::HalfFrame;
  if (name == "Panoramic") return FrameDetect::CameraType::Panoramic;
  if (name == "Mixed") return FrameDetect::CameraType::Mixed;
  return FrameDetect::CameraType::Unknown;
}

}  // namespace

RollTruth ReadRollTruth(const std::string& truthPath) {
  std::string text;
  try {
    text = ReadFileText(truthPath);
  } catch (const std::exception&) {
    throw std::runtime_error("Cannot read truth file: " + truthPath);
  }
  try {
    const nlohmann::json truth = nlohmann::json::parse(text);
    RollTruth roll;
    roll.filmColor = truth.at("film_color").get<int32_t>();
    roll.width = truth.at("width").get<int32_t>();
    roll.height = truth.at("height").get<int32_t>();
    int index = 0;
    for (const nlohmann::json& frame : truth.at("frames")) {
      roll.detection.Frames.push_back(
          FrameDetect::Frame{index++, frame.at("left").get<int>(), frame.at("right").get<int>(), 1.0, 1.0});
    }
    roll.detection.LeaderEnd = truth.at("leader_end").get<int>();
    roll.detection.TrailerStart = truth.at("trailer_start").get<int>();
    roll.detection.Pitch = truth.at("nominal_pitch").get<int>();
    roll.detection.MaskWidth = truth.at("mask_width").get<int>();
    roll.detection.CameraType = CameraFromName(truth.at("camera_type").get<std::string>());
    return roll;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("Bad truth file " + truthPath + ": " + e.what());
  }
}
