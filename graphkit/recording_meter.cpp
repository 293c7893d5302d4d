/*
 * Joins what two filters report with the elapsed time into one reading. Watch keeps the interfaces
 * that Read polls and the destructor releases; where one was not obtained, Read leaves its flag
 * false. StartClock resets the origin that elapsed time is counted from.
 */
#include "graphkit/recording_meter.h"

RecordingMeter::~RecordingMeter() {
    if (pLevels_ != nullptr) pLevels_->Release();
    if (pDropped_ != nullptr) pDropped_->Release();
}

void RecordingMeter::Watch(IBaseFilter* pWavWriter, IBaseFilter* pCapture) {
    if (pWavWriter != nullptr && pLevels_ == nullptr) {
        pWavWriter->QueryInterface(IID_IRecordingLevels, reinterpret_cast<void**>(&pLevels_));
    }
    if (pCapture != nullptr && pDropped_ == nullptr) {
        IPin* pPin = nullptr;
        if (SUCCEEDED(pCapture->FindPin(OLESTR("Capture"), &pPin)) && pPin != nullptr) {
            pPin->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&pDropped_));
        }
        // Only the pin's own reference goes; pDropped_ holds a separate one from QueryInterface.
        if (pPin != nullptr) pPin->Release();
    }
}

void RecordingMeter::StartClock() { start_ = now_(); }

MeterReading RecordingMeter::Read() {
    MeterReading reading;
    const Clock::time_point now = now_();
    reading.elapsedSeconds = std::chrono::duration<double>(now - start_).count();
    reading.hasLevels = pLevels_ != nullptr && SUCCEEDED(pLevels_->GetRecordingLevels(&reading.levels));
    if (reading.hasLevels) {
        for (std::uint32_t meter = 0; meter < RecordingLevels::kMostMeters; ++meter) {
            const std::uint32_t peak = reading.levels.peaks[meter];
            // An equal peak renews the hold. After 900 at 0 ms, a 400 read at 1250 ms still shows
            // 900; one at 1600 ms replaces it.
            if (peak >= held_[meter] || now - heldSince_[meter] > kHoldTime) {
                held_[meter] = peak;
                heldSince_[meter] = now;
            }
            reading.held[meter] = held_[meter];
        }
    }
    reading.hasLosses = pDropped_ != nullptr && SUCCEEDED(pDropped_->GetNumDropped(&reading.framesLost));
    return reading;
}
