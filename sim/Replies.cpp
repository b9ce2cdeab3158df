/*
 * Gets reply bytes for Modbus requests by letting libmodbus write into one end of a socket pair
 * and reading them back from the other. answer first applies the station's own write rules through
 * refusal, which can turn a request into an exception reply. It then lets modbus_reply answer from
 * the station's mapping and publishes after register writes. exception handles any code, patching
 * it into a frame libmodbus built for a code it knows. describe renders a request as a log line.
 */
#include "Replies.h"

#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "System.h"
#include "wire/ExceptionCodes.h"
#include "wire/Frame.h"
#include "wire/ModbusContext.h"

namespace krvsim {

namespace {

int wordAt(const std::uint8_t* p) {
    return static_cast<int>(wire::frame::word(p));
}

bool writesRegisters(int fc) {
    return fc == MODBUS_FC_WRITE_SINGLE_REGISTER || fc == MODBUS_FC_WRITE_MULTIPLE_REGISTERS ||
           fc == MODBUS_FC_MASK_WRITE_REGISTER || fc == MODBUS_FC_WRITE_AND_READ_REGISTERS;
}

// The exception code the station's rules answer `req` with, or 0 when libmodbus may answer it.
int refusal(const std::uint8_t* req, int h) {
    // h is the header length. The function code sits at req[h], the address at h+1 and the count
    // at h+3.
    const int fc = req[h];
    const int addr = wordAt(req + h + 1);
    const int count = wordAt(req + h + 3);
    // Coil writes are refused whatever their address.
    if (fc == MODBUS_FC_WRITE_SINGLE_COIL || fc == MODBUS_FC_WRITE_MULTIPLE_COILS)
        return wire::exception::kIllegalFunction;
    if (fc == MODBUS_FC_WRITE_SINGLE_REGISTER || fc == MODBUS_FC_MASK_WRITE_REGISTER)
        return Station::writable(addr, 1) ? 0 : wire::exception::kIllegalDataAddress;
    if (fc == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        // A count outside the protocol's range is libmodbus's to refuse.
        if (count >= 1 && count <= MODBUS_MAX_WRITE_REGISTERS && !Station::writable(addr, count))
            return wire::exception::kIllegalDataAddress;
        return 0;
    }
    if (fc == MODBUS_FC_WRITE_AND_READ_REGISTERS) {
        // In write-and-read the write address and count follow the read address and count, at h+5
        // and h+7.
        const int waddr = wordAt(req + h + 5);
        const int wcount = wordAt(req + h + 7);
        if (wcount >= 1 && wcount <= MODBUS_MAX_WR_WRITE_REGISTERS && !Station::writable(waddr, wcount))
            return wire::exception::kIllegalDataAddress;
    }
    return 0;
}

}  // namespace

Replies::Replies(Station& station) : station_(station) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw Fatal(sysError("socketpair"));
    read_ = wire::UniqueFd(pair[0]);
    write_ = wire::UniqueFd(pair[1]);
    // Both ends are non-blocking, so the read loop in capture stops at EAGAIN once the reply is
    // drained instead of blocking.
    setNonBlocking(read_.get());
    setNonBlocking(write_.get());
}

template <typename Send>
Bytes Replies::capture(modbus_t* ctx, Send&& send) {
    int rc;
    {
        wire::SocketLoan loan(ctx, write_.get());
        rc = send();
    }
    Bytes out;
    std::uint8_t buf[512];
    for (ssize_t n; (n = ::read(read_.get(), buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
    // A failed send discards any partial bytes, giving an empty reply.
    if (rc < 0) out.clear();
    return out;
}

Bytes Replies::exception(modbus_t* ctx, const std::uint8_t* req, int code) {
    if (code < MODBUS_EXCEPTION_MAX)
        return capture(ctx, [&] { return modbus_reply_exception(ctx, req, static_cast<unsigned>(code)); });
    // libmodbus writes only the codes it knows: one of them, with ours put in its place.
    Bytes raw =
        capture(ctx, [&] { return modbus_reply_exception(ctx, req, wire::exception::kIllegalFunction); });
    // A header as long as the MBAP header identifies TCP framing.
    const bool tcp = modbus_get_header_length(ctx) == static_cast<int>(wire::frame::kMbapHeaderSize);
    std::optional<ReplyFrame> f = ReplyFrame::parse(raw, tcp);
    if (!f || f->pdu.size() < 2) return raw;
    // pdu[1] holds the exception code: for code 200, libmodbus writes illegal function and that
    // byte becomes 200.
    f->pdu[1] = static_cast<std::uint8_t>(code);
    return f->bytes();
}

Bytes Replies::answer(modbus_t* ctx, const std::uint8_t* req, int length) {
    const int h = modbus_get_header_length(ctx);
    if (const int code = refusal(req, h)) return exception(ctx, req, code);
    station_.answering();
    Bytes out = capture(ctx, [&] { return modbus_reply(ctx, req, length, station_.mapping()); });
    if (writesRegisters(req[h])) station_.publish();  // the status follows new limits at once
    return out;
}

std::string describe(const std::uint8_t* req, int header) {
    const int fc = req[header];
    std::ostringstream s;
    // req[header - 1], the last header byte, is the unit identifier.
    s << "unit " << int(req[header - 1]) << " function " << fc;
    // Functions 1 to 6 carry an address, but only 1 to 4 carry a count; 5 and 6 carry a value in
    // that place.
    if (fc >= 1 && fc <= 6) s << " address " << wordAt(req + header + 1);
    if (fc >= 1 && fc <= 4) s << " count " << wordAt(req + header + 3);
    if (fc == 15 || fc == 16)
        s << " address " << wordAt(req + header + 1) << " count " << wordAt(req + header + 3);
    return s.str();
}

}  // namespace krvsim
