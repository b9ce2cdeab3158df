/*
 * Simulates the station's process on a libmodbus register map that the Modbus side reads and
 * writes directly. Each tick or step runs advance(): the clock moves one second, the measured
 * values drift, the phase machine (waiting, receiving, finishing) moves on, and publish() rewrites
 * the derived values. These are the status, the coils, discrete inputs 0, 1 and 3 to 5, and the
 * clock register, taken from the phase, the error bits and the limits. The constructor and set()
 * also end in publish(). The measured values are kept as doubles and only rounded into registers
 * 103 to 105.
 */
#include "SimulatedStation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace krvsim {

namespace {

constexpr int kFinishTicks = 12;   // seconds of flushing after a delivery
constexpr int kSamplingTicks = 8;  // seconds the sampler takes for one sample
constexpr int kPalletPlaces = 8;   // samples on one pallet
constexpr int kTriggerTicks = 2;   // seconds of the trigger pulse for the PWE or PSK unit

// Error bits.
constexpr int kNoPower = 1 << 0;
constexpr int kSwpEspFailure = 1 << 5;
constexpr int kUapFailure = 1 << 6;
constexpr int kPwePskFailure = 1 << 7;
constexpr int kPressFailure = 1 << 11;
constexpr int kScrewFailure = 1 << 12;

// Coils.
constexpr int kScrew = 0, kBlowing = 1, kSampling = 2, kDelay = 3, kFlushing1 = 4, kGate1 = 5, kUps = 6,
              kBusy = 7, kGate2 = 8, kPressFlushing = 9, kPress = 10, kFlap = 11, kTrigger = 12, kAlarm = 15;
// Discrete inputs.
constexpr int kInUap = 0, kInUps = 1, kInLetFinish = 2, kInPressEnd = 3, kInScrew = 4, kInPwePsk = 5,
              kInInterrupt = 6;

std::uint16_t rounded(double v) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
}

}  // namespace

Station::Station(const StationConfig& config)
    : frozen_(config.freeze), rate_(config.rate), rng_(config.seed ? config.seed : 0x9E3779B97F4A7C15ull) {
    map_ = modbus_mapping_new_start_address(0, kCoilCount, 0, kInputCount, kHoldingStart, kHoldingCount,
                                            kInputRegisterStart, kInputRegisterCount);
    if (!map_) throw std::runtime_error("cannot allocate the register map");
    hr(400) = 12;  // supplier of the delivery in progress
    hr(402) = static_cast<std::uint16_t>(config.opening);
    hr(403) = static_cast<std::uint16_t>(config.closing);
    hr(404) = 60;   // pH 6.0
    hr(405) = 90;   // pH 9.0
    hr(406) = 300;  // conductance 30.0
    hr(407) = 350;  // 35.0 degrees Celsius
    hr(410) = 1;
    hr(411) = static_cast<std::uint16_t>(config.stationNumber);
    hr(412) = 40;
    hr(413) = 1;
    hr(415) = 1;
    // The clock is kept in seconds of the day, while config.clock is in minutes: 360 gives 21600.
    secondOfDay_ = config.clock * 60;
    ir(108) = static_cast<std::uint16_t>(config.errors);
    setVolume(config.volume);
    ir(103) = rounded(ph_);
    ir(104) = rounded(conductance_);
    ir(105) = rounded(temperature_);
    // Sets the status, coils, derived inputs and register 416, so the map is complete before the
    // first request.
    publish();
}

Station::~Station() {
    modbus_mapping_free(map_);
}

std::uint16_t& Station::hr(int address) {
    // Callers pass protocol addresses and the table's start address is subtracted here without a
    // range check; value() does that check for addresses from outside.
    return map_->tab_registers[address - kHoldingStart];
}
std::uint16_t& Station::ir(int address) {
    return map_->tab_input_registers[address - kInputRegisterStart];
}
std::uint16_t Station::hr(int address) const {
    return map_->tab_registers[address - kHoldingStart];
}
std::uint16_t Station::ir(int address) const {
    return map_->tab_input_registers[address - kInputRegisterStart];
}

std::uint32_t Station::volume() const {
    // Volume = low + 65536 × high; e.g. 101 = 1000 and 102 = 2 give 132072.
    return ir(101) + 65536u * ir(102);
}

void Station::setVolume(std::uint32_t volume) {
    ir(101) = static_cast<std::uint16_t>(volume & 0xFFFF);
    ir(102) = static_cast<std::uint16_t>(volume >> 16);
}

bool Station::withinLimits() const {
    // All four limits must hold: pH within 404 to 405 inclusive, conductance at most 406 and
    // temperature at most 407.
    return ir(103) >= hr(404) && ir(103) <= hr(405) && ir(104) <= hr(406) && ir(105) <= hr(407);
}

bool Station::open() const {
    const int minute = secondOfDay_ / 60;
    const int opening = hr(402), closing = hr(403);
    // Closing is exclusive: 360-1320 is open from minute 360 to 1319, 0-1440 is open all day, and
    // equal times such as 600-600 are never open.
    if (opening <= closing) return minute >= opening && minute < closing;
    return minute >= opening || minute < closing;  // open over midnight
}

int Station::status() const {
    // The first condition that applies wins: no power, then SWP/ESP failure, the interrupt input,
    // closed while waiting, a value past a limit, and last the phase.
    const int errors = ir(108);
    if (errors & kNoPower) return 1000;
    if (errors & kSwpEspFailure) return 7;
    if (map_->tab_input_bits[kInInterrupt]) return 6;  // the tank is full: the discharge stops
    if (phase_ == Phase::Waiting && !open()) return 4;
    if (!withinLimits()) return 2;
    switch (phase_) {
        case Phase::Waiting:
            return 0;
        case Phase::Receiving:
            return 1;
        case Phase::Finishing:
            return 3;
    }
    return 0;
}

bool Station::writable(int address, int count) {
    // Only holding registers 404 to 407 may be written, and the whole range must fit: 404 with
    // count 4 passes, while 406 with count 3 reaches 409 and is refused.
    return count >= 1 && address >= 404 && address + count <= 408;
}

double Station::noise() {
    // xorshift64*: the same seed gives the same station on every machine.
    rng_ ^= rng_ >> 12;
    rng_ ^= rng_ << 25;
    rng_ ^= rng_ >> 27;
    const std::uint64_t r = rng_ * 0x2545F4914F6CDD1Dull;
    // r >> 11 keeps 53 bits, so the quotient by 2^52 lies in [0, 2) and the result lies in [-1,
    // 1).
    return static_cast<double>(r >> 11) / 4503599627370496.0 - 1.0;  // 2^52
}

void Station::drift() {
    // Each value wanders around what the sewage brings, pulled back gently towards it.
    const bool flowing = phase_ == Phase::Receiving;
    // Each tick closes 5% of the gap to the target (in tenths) and adds noise; e.g. pH 80 while
    // flowing moves by 0.05 × (72 − 80) = −0.4, plus up to ±0.8.
    ph_ += 0.05 * ((flowing ? 72 : 74) - ph_) + 0.8 * noise();
    conductance_ += 0.05 * ((flowing ? 140 : 100) - conductance_) + 3.0 * noise();
    temperature_ += 0.05 * ((flowing ? 160 : 140) - temperature_) + 0.6 * noise();
    // Bounds the doubles themselves, not only the registers, so the pull back always starts from
    // within range.
    ph_ = std::clamp(ph_, 20.0, 120.0);
    conductance_ = std::clamp(conductance_, 0.0, 2000.0);
    temperature_ = std::clamp(temperature_, 0.0, 600.0);
    ir(103) = rounded(ph_);
    ir(104) = rounded(conductance_);
    ir(105) = rounded(temperature_);
}

void Station::startDelivery() {
    // A full pallet is exchanged only when the next delivery starts, so 107 stays 2 through the
    // wait.
    if (samplesOnPallet_ >= kPalletPlaces) {  // the full pallet has been exchanged meanwhile
        hr(410) = static_cast<std::uint16_t>(hr(410) + 1);
        samplesOnPallet_ = 0;
        ir(107) = 0;
    }
    hr(413) = static_cast<std::uint16_t>(hr(413) + 1);
    // (noise + 1) × 20 lies in [0, 40), so the supplier number is 1 to 40.
    hr(400) = static_cast<std::uint16_t>(1 + static_cast<int>((noise() + 1) * 20) % 40);
    // The quota counts down by one for each delivery and starts again at 40 once it has reached 0.
    hr(412) = static_cast<std::uint16_t>(hr(412) > 0 ? hr(412) - 1 : 40);
    hr(415) = 1;
    setVolume(0);
    counted_ = 0;
    // The size is in 0.1 l: 60000 plus [0, 60000), that is from 6000 l to just under 12000 l.
    size_ = 60000 + static_cast<std::uint64_t>((noise() + 1) * 30000);
    triggerTicks_ = kTriggerTicks;
    sampleTaken_ = false;
    phase_ = Phase::Receiving;
    phaseTicks_ = 0;
}

void Station::advance() {
    // Wraps at 86400, so after midnight the clock returns to second 0 and open() sees minute 0.
    secondOfDay_ = (secondOfDay_ + 1) % 86400;
    drift();
    const int st = status();
    switch (phase_) {
        case Phase::Waiting:
            ++phaseTicks_;
            // A new delivery needs the wait served, status 0 (no power or SWP/ESP error, no
            // interrupt, open, within limits) and input W3 off. While any of these fails, the
            // station keeps waiting and phaseTicks_ keeps counting.
            if (phaseTicks_ >= waitTicks_ && st == 0 && !map_->tab_input_bits[kInLetFinish]) startDelivery();
            break;
        case Phase::Receiving:
            if (triggerTicks_ > 0) --triggerTicks_;
            // The sample completes when its countdown reaches zero; 409 counts 1 to 65535 and then
            // back to 1 (65535 % 65535 + 1).
            if (samplingTicks_ > 0 && --samplingTicks_ == 0) {
                sampleTaken_ = true;
                hr(408) = 0;
                hr(409) = static_cast<std::uint16_t>(hr(409) % 65535 + 1);
                ++samplesOnPallet_;
                ir(106) = static_cast<std::uint16_t>(samplesOnPallet_);
                ir(107) = samplesOnPallet_ >= kPalletPlaces ? 2 : 0;
            }
            if (st == 1) {  // the gate is open only while nothing stops the discharge
                setVolume(volume() +
                          static_cast<std::uint32_t>(rate_));  // wraps like the controller's counter
                // counted_ is 64-bit and does not wrap, so the end of the delivery is judged by it
                // and not by the register pair.
                counted_ += static_cast<std::uint64_t>(rate_);
                // One sample per delivery, started once a third of the size has flowed; e.g. a
                // size of 96000 starts it at counted_ 32000, after 80 s at rate 400.
                if (!sampleTaken_ && samplingTicks_ == 0 && counted_ >= size_ / 3) {
                    samplingTicks_ = kSamplingTicks;
                    hr(408) = 1;
                    ir(107) = 1;
                }
            }
            // The delivery ends only after a running sample finishes, even when the size has
            // already been reached.
            if (counted_ >= size_ && samplingTicks_ == 0) {
                phase_ = Phase::Finishing;
                phaseTicks_ = 0;
            }
            break;
        case Phase::Finishing:
            // After 12 ticks of flushing, 109 gets the litres rounded half up and capped at 65535:
            // counted_ 96004 gives 9600 and 96005 gives 9601.
            if (++phaseTicks_ >= kFinishTicks) {
                ir(109) = static_cast<std::uint16_t>(std::min<std::uint64_t>(65535, (counted_ + 5) / 10));
                hr(415) = 2;
                phase_ = Phase::Waiting;
                phaseTicks_ = 0;
                // 15 plus 0 to 25 gives waits of 15 to 40 seconds.
                waitTicks_ = 15 + static_cast<int>((noise() + 1) * 13);
            }
            break;
    }
    publish();
}

void Station::tick() {
    // Freezing stops only the timed progress; step() advances regardless.
    if (!frozen_) advance();
}

void Station::step() {
    advance();
}

void Station::publish() {
    // Every derived value is recomputed from the state here, so this must run after any change to
    // the phase, the errors, the inputs or the limits.
    const int st = status();
    const int errors = ir(108);
    const bool flowing = phase_ == Phase::Receiving && st == 1;
    const bool finishing = phase_ == Phase::Finishing;
    // firstHalf covers finishing ticks 0 to 5 of the 12; blowing covers ticks 9 to 11.
    const bool firstHalf = finishing && phaseTicks_ < kFinishTicks / 2;
    std::uint8_t* coil = map_->tab_bits;
    std::uint8_t* in = map_->tab_input_bits;
    ir(100) = static_cast<std::uint16_t>(st);
    coil[kScrew] = flowing;
    coil[kBlowing] = finishing && phaseTicks_ >= kFinishTicks - 3;
    coil[kSampling] = samplingTicks_ > 0;
    coil[kDelay] = firstHalf;
    coil[kFlushing1] = finishing;
    coil[kGate1] = flowing;
    coil[kUps] = (errors & kNoPower) != 0;
    coil[kBusy] = phase_ != Phase::Waiting;
    coil[kGate2] = firstHalf;
    coil[kPressFlushing] = finishing;
    coil[kPress] = flowing;
    coil[kFlap] = flowing;
    coil[kTrigger] = phase_ == Phase::Receiving && triggerTicks_ > 0;
    coil[13] = coil[14] = 0;
    // Other error bits, such as 1 to 4, leave the alarm off unless the status itself calls for it.
    coil[kAlarm] = st == 2 || st == 6 || st == 7 || st == 1000 ||
                   (errors & (kSwpEspFailure | kUapFailure | kPwePskFailure | kPressFailure | kScrewFailure));
    in[kInUap] = (errors & kUapFailure) == 0;
    in[kInUps] = (errors & kNoPower) != 0;
    // W4 reads 1 whenever the press coil is off, that is whenever no delivery flows.
    in[kInPressEnd] = !coil[kPress];
    in[kInScrew] = coil[kScrew];
    in[kInPwePsk] = phase_ != Phase::Waiting && (errors & kPwePskFailure) == 0;
    hr(416) = static_cast<std::uint16_t>(secondOfDay_ / 60);
}

// Checks each address against its own table's span and throws for anything outside; set() relies
// on this.
int Station::value(Table table, int address) const {
    switch (table) {
        case Table::Coil:
            if (address < 0 || address >= kCoilCount) break;
            return map_->tab_bits[address];
        case Table::Input:
            if (address < 0 || address >= kInputCount) break;
            return map_->tab_input_bits[address];
        case Table::Holding:
            if (address < kHoldingStart || address >= kHoldingStart + kHoldingCount) break;
            return hr(address);
        case Table::InputRegister:
            if (address < kInputRegisterStart || address >= kInputRegisterStart + kInputRegisterCount) break;
            return ir(address);
    }
    throw std::invalid_argument("no such address: " + std::to_string(address));
}

void Station::set(Table table, int address, long long v) {
    // The returned value is discarded; the call is made only for its throw on a bad address.
    value(table, address);  // checks the address
    const auto needRange = [&](long long low, long long high) {
        if (v < low || v > high)
            throw std::invalid_argument("value " + std::to_string(v) + " is outside " + std::to_string(low) +
                                        " to " + std::to_string(high));
    };
    const auto derived = [&](const char* what) {
        throw std::invalid_argument(std::string(what) + " " + std::to_string(address) +
                                    " follows the process and cannot be set");
    };
    switch (table) {
        case Table::Coil:
            derived("coil");
            break;
        case Table::Input:
            // Only W3, W7 and input 7 can be set, because publish() rewrites the other inputs.
            if (address != kInLetFinish && address != kInInterrupt && address != 7) derived("input");
            needRange(0, 1);
            map_->tab_input_bits[address] = static_cast<std::uint8_t>(v);
            break;
        case Table::Holding:
            // Register 416 is derived from the clock in publish(), so setting it sets secondOfDay_
            // instead; 90 gives second 5400.
            if (address == 416) {
                needRange(0, 1439);
                secondOfDay_ = static_cast<int>(v) * 60;
                break;
            }
            needRange(0, 65535);
            hr(address) = static_cast<std::uint16_t>(v);
            break;
        case Table::InputRegister:
            // The status is derived and refused; the other input registers, including the volume
            // pair and the error bits, may be set.
            if (address == 100) derived("input register");
            needRange(0, 65535);
            ir(address) = static_cast<std::uint16_t>(v);
            // The doubles change too, because the next drift would otherwise start from the old
            // value and overwrite the register.
            if (address == 103) ph_ = static_cast<double>(v);
            if (address == 104) conductance_ = static_cast<double>(v);
            if (address == 105) temperature_ = static_cast<double>(v);
            break;
    }
    publish();
}

void Station::answering() {
    // While stamping, register 109 shows the tenths of a second within the current hour of the
    // system clock: an hour has 36000 tenths, so it runs from 0 to 35999 and replaces the litres
    // of the last delivery.
    if (!stamping_) return;
    using namespace std::chrono;
    const auto tenths = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 100;
    ir(109) = static_cast<std::uint16_t>(tenths % 36000);
}

}  // namespace krvsim
