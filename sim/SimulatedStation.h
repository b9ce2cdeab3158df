// The simulated controller of a septage receiving station: its process, second by second, kept in a
// libmodbus register mapping that the slave serves.
//
// The register map (protocol addresses):
//   coils 0 to 15, discrete inputs 0 to 7, holding registers 400 to 416, input registers 100 to 109.
#pragma once

#include <modbus/modbus.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace krvsim {

struct StationConfig {
    std::uint64_t seed = 1;
    bool freeze = false;
    std::uint32_t volume = 0;  // composed volume register pair at start, in 0.1 l
    int rate = 400;            // 0.1 l per second while a delivery flows
    int clock = 0;             // the controller's time at start, minutes after 00:00
    int opening = 0;           // opening time, minutes after 00:00
    int closing = 1440;        // closing time, minutes after 00:00
    int errors = 0;            // error bits at start
    int stationNumber = 7;
};

class Station {
  public:
    enum class Phase { Waiting, Receiving, Finishing };
    enum class Table { Coil, Input, Holding, InputRegister };

    // Addresses of the map, written out once here.
    static constexpr int kCoilCount = 16;
    static constexpr int kInputCount = 8;
    static constexpr int kHoldingStart = 400;
    static constexpr int kHoldingCount = 17;
    static constexpr int kInputRegisterStart = 100;
    static constexpr int kInputRegisterCount = 10;

    // Throws std::runtime_error when the mapping cannot be made.
    explicit Station(const StationConfig& config);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    modbus_mapping_t* mapping() { return map_; }

    // One second of the station; nothing moves while frozen.
    void tick();
    // One second of the station even while frozen (the control channel's "step").
    void step();
    void setFrozen(bool frozen) { frozen_ = frozen; }
    bool frozen() const { return frozen_; }
    // Stamping on, input register 109 reads as the wall clock's tenths of a second within
    // its hour (0 to 35999) at the moment each request is answered: a master can tell
    // when every value it shows was read (the control channel's "stamp on").
    void setStamping(bool stamping) { stamping_ = stamping; }
    bool stamping() const { return stamping_; }
    // Called just before a request is answered.
    void answering();

    // A master or the control channel changed the map: every derived value follows at once (the status
    // follows the limits without waiting for the next second).
    void publish();

    // Sets one value of the map as the control channel asks. Throws std::invalid_argument with a text
    // when the address or the value is out of range.
    void set(Table table, int address, long long value);
    void setVolume(std::uint32_t volume);

    // The value a master reads at an address (registers unsigned 16-bit; coils and inputs 0 or 1).
    int value(Table table, int address) const;
    // L + 65536 * M of input registers 101 and 102.
    std::uint32_t volume() const;
    Phase phase() const { return phase_; }
    bool withinLimits() const;

    // Whether a write of `count` registers from `address` touches only what a master may change
    // (the limits, holding registers 404 to 407).
    static bool writable(int address, int count);

  private:
    std::uint16_t& hr(int address);
    std::uint16_t& ir(int address);
    std::uint16_t hr(int address) const;
    std::uint16_t ir(int address) const;
    bool open() const;
    int status() const;
    double noise();  // uniform in [-1, 1), from the seeded generator
    void drift();
    void startDelivery();
    void advance();

    modbus_mapping_t* map_ = nullptr;
    bool frozen_ = false;
    bool stamping_ = false;
    int rate_;
    std::uint64_t rng_;
    Phase phase_ = Phase::Receiving;
    int phaseTicks_ = 0;
    int waitTicks_ = 20;
    std::uint64_t counted_ = 0;   // 0.1 l counted in the current delivery
    std::uint64_t size_ = 96000;  // 0.1 l the current delivery brings
    int triggerTicks_ = 0;        // seconds left of the trigger pulse of a delivery
    int samplingTicks_ = 0;       // seconds left of taking a sample
    bool sampleTaken_ = false;    // the current delivery's sample is taken
    int samplesOnPallet_ = 0;
    int secondOfDay_ = 0;
    double ph_ = 72, conductance_ = 120, temperature_ = 150;
};

}  // namespace krvsim
