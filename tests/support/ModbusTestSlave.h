#pragma once
// A real libmodbus slave for tests, serving on a thread of its own: over loopback TCP
// or over a pseudo-terminal pair (RTU, openpty). The test sets the register map and
// switches faults on; the slave answers as libmodbus does, or damaged as asked.
//
//   auto slave = testsupport::ModbusTestSlave::tcp();   // 127.0.0.1, a free port
//   slave->setHoldingRegister(400, 1234);
//   ... a master connects to 127.0.0.1 : slave->port() ...
//   slave->setFault(testsupport::Fault::Silent);         // every request from now on
//   slave->setFault(testsupport::Fault::BadCrc, 1);      // the next request only
//
//   auto line = testsupport::ModbusTestSlave::rtu();     // a master opens line->devicePath()
//
// Each table (coils, discrete inputs, holding and input registers) holds addresses 0 to
// 9999; a read beyond gets libmodbus's "Illegal data address" exception. The slave
// answers its own unit address only (default 1); on RTU it also takes broadcasts
// (unit 0) and answers nothing to them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

enum class Fault {
    None,
    Silent,              // takes the request and answers nothing
    Exception,           // answers with exception code setExceptionCode() (default 2)
    BadCrc,              // the reply's last byte is damaged (RTU: the CRC)
    Truncated,           // the reply loses its last two bytes
    Slow,                // answers correctly after setDelay() milliseconds
    WrongSlave,          // a valid reply that carries the next unit address
    WrongTransactionId,  // TCP: a reply with another transaction identifier
    WrongProtocolId,     // TCP: a reply with protocol identifier 1
    BadEcho,             // a single write (functions 5, 6) is done and echoed with another value
    Close,               // TCP: closes the connection instead of answering
};

class ModbusTestSlave {
  public:
    static constexpr int kTableSize = 10000;

    // Listens on 127.0.0.1:`port` (0: a free port, see port()).
    static std::unique_ptr<ModbusTestSlave> tcp(int port = 0, int unit = 1);
    // Opens a pseudo-terminal pair; the master side opens devicePath().
    static std::unique_ptr<ModbusTestSlave> rtu(int unit = 1);
    ~ModbusTestSlave();  // stops and joins the thread, closes everything
    ModbusTestSlave(const ModbusTestSlave&) = delete;
    ModbusTestSlave& operator=(const ModbusTestSlave&) = delete;

    int port() const;                // TCP
    std::string devicePath() const;  // RTU: "/dev/pts/N"
    int unit() const;

    void setHoldingRegister(int addr, std::uint16_t value);
    std::uint16_t holdingRegister(int addr) const;
    void setInputRegister(int addr, std::uint16_t value);
    void setCoil(int addr, bool value);
    bool coil(int addr) const;
    void setDiscreteInput(int addr, bool value);

    // The fault for the next `count` requests to this slave (every one while count < 0);
    // then it answers normally again.
    void setFault(Fault fault, int count = -1);
    void clearFault() { setFault(Fault::None); }
    void setExceptionCode(int code);
    void setDelay(int ms);

    int requests() const;                           // requests received for this unit (and broadcasts)
    std::vector<std::uint8_t> lastRequest() const;  // the last of them as received, whole frame
    int replies() const;                            // replies written (damaged ones included)
    int connections() const;                        // TCP: connections accepted so far
    int openConnections() const;                    // TCP: connections open now

    // TCP: closes every client connection now; the slave keeps listening.
    void dropConnections();
    // TCP: stops listening and closes every connection ...
    void stop();
    // ... and listens on the same port again.
    void start();

    struct Impl;

  private:
    explicit ModbusTestSlave(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
