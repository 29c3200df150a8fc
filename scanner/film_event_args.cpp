/*
 * Gives film events their log text and a hash over all six fields, the same fields the defaulted
 * equality compares, so equal events hash alike.
 */
#include "scanner/film_event_args.h"

#include "scanner/record_hash.h"

std::string FilmEventTypeText(FilmEventType type) {
  switch (type) {
    case FilmEventType::FilmDetected: return "FilmDetected";
    case FilmEventType::FilmEnded: return "FilmEnded";
    case FilmEventType::HardwareFault: return "HardwareFault";
    case FilmEventType::ScanComplete: return "ScanComplete";
    case FilmEventType::WarmupDone: return "WarmupDone";
    case FilmEventType::Disconnected: return "Disconnected";
  }
  // A value cast into the enum from outside its members, for example 9, prints as "9".
  return std::to_string(static_cast<int32_t>(type));
}

std::string FilmEventArgs::ToString() const {
  return "FilmEventArgs { EventType = " + FilmEventTypeText(EventType) + ", RawOp = " + std::to_string(RawOp) +
         ", RawStatus = " + std::to_string(RawStatus) + ", Brightness = " + std::to_string(Brightness) +
         ", Threshold = " + std::to_string(Threshold) + ", PacketCount = " + std::to_string(PacketCount) + " }";
}

size_t std::hash<FilmEventArgs>::operator()(const FilmEventArgs& e) const noexcept {
  // The event type goes in as its underlying integer, so HashFields receives every field in one
  // list in declaration order.
  return HashFields({static_cast<int32_t>(e.EventType), e.RawOp, e.RawStatus, e.Brightness, e.Threshold,
                     e.PacketCount});
}
