#pragma once
// The line's rules of time and of failure, shared by its parts (Line.cpp, LineReading.cpp,
// LineTransaction.cpp).
#include <algorithm>
#include <cerrno>

#include "Line.h"
#include "wire/Frame.h"

namespace modbussrv::line_rules {

// A Modbus TCP reply whose bytes stop for this long is cut short, however long TimeOut is.
inline constexpr Micros kLongestByteGap = 500000;
// "MODBUS over Serial Line" 2.5.1.1: above 19200 baud the frame gap is fixed at 1.75 ms.
inline constexpr Micros kShortestFrameGap = 1750;
// A USB adapter's latency timer or a device server's packing timer splits a frame
// into chunks up to this far apart.
inline constexpr Micros kChunkGap = 20000;
// A frame sent again this soon after an answer, byte for byte, is a repeat of it.
inline constexpr Micros kLongestRepeat = 250000;

// Errors that mean the link itself is gone (not merely a slave that is slow or wrong).
inline bool isLinkError(int err) {
    switch (err) {
        case ECONNRESET:
        case ECONNABORTED:
        case ECONNREFUSED:
        case EPIPE:
        case EBADF:
        case ENOTCONN:
        case ESHUTDOWN:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EIO:
        case ENXIO:
        case ENODEV:
            return true;
        default:
            return false;
    }
}

// "MODBUS over Serial Line" 2.5.1.1: frames are separated by a silence of 3.5
// characters, and of 1.75 ms at any speed above 19200 baud.
inline Micros frameGapOf(const Link& link) {
    return std::max<Micros>(link.characterTime() * 7 / 2, kShortestFrameGap);
}

inline const Failure kLinkClosed{ENOTCONN, "The link is closed"};
inline const Failure kAbandoned{ECANCELED, "The line is stopping"};

// A device that is not there (yet): unplugged, or not plugged in at start; a serial
// device server that does not take the connection (yet): down, restarting, unreachable.
inline bool isMissing(int err) {
    return err == ENOENT || err == ENODEV || err == ENXIO || err == ECONNREFUSED || err == ETIMEDOUT ||
           err == EHOSTUNREACH || err == ENETUNREACH;
}

}  // namespace modbussrv::line_rules
