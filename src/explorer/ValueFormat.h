#pragma once
// The values that registers hold, as text and back: 16-bit numbers (unsigned, signed,
// hexadecimal, binary), 32- and 64-bit integers and IEEE-754 floats in the four byte and
// word orders, and text of two Latin-1 characters a register; and register addresses as
// protocol addresses (0-based) or in the 1-based 0xxxx/1xxxx/3xxxx/4xxxx notation.
//
// Byte order of a 32-bit value whose most significant byte is A, over registers R0 R1
// in address order (each register big-endian on the wire, its high byte first):
//   ABCD  R0 = A B, R1 = C D   (the protocol's own: high word first)
//   CDAB  R0 = C D, R1 = A B   (words swapped)
//   BADC  R0 = B A, R1 = D C   (bytes swapped in each word)
//   DCBA  R0 = D C, R1 = B A   (both)
// and a 64-bit value alike over four registers (ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA).
#include <QString>
#include <cstdint>
#include <vector>

namespace explorer {

enum class Format { Unsigned16, Signed16, Hex16, Binary16, Int32, UInt32, Float32, Int64, Double, Text };
enum class Order { ABCD, CDAB, BADC, DCBA };  // for 32- and 64-bit values; ignored for 16-bit and Text

// Registers one value takes: 1 (16-bit formats, Text: two characters a register), 2 (32-bit), 4 (64-bit).
int registersOf(Format format);

// The value held by `registers` (registersOf(format) of them, in address order) as text:
// "65535", "-1", "0xFFFF", "1111 0000 1111 0000", "3.14159", "AB"; a NaN/Inf float shows
// "nan"/"inf"/"-inf". A float shows the shortest text that reads back as the same value.
// Text: the register's two characters, high byte first; a NUL shows nothing, another
// control character a middle dot.
QString formatValue(Format format, Order order, const std::uint16_t* registers);

// The registers for `text` in the format; on failure `error` says why ("value 70000 does
// not fit unsigned 16-bit", "not a number") and registers is empty. Blanks around the
// text are ignored (inside it too for binary). Hexadecimal takes "0x1F", "1F" or "1Fh";
// binary up to 16 digits. Text: any length up to maxRegisters*2 characters, Latin-1,
// padded with a NUL to whole registers; an empty text is one register of two NULs.
struct Encoded {
    std::vector<std::uint16_t> registers;
    QString error;
};
Encoded parseValue(Format format, Order order, const QString& text, int maxRegisters = 123);

// An address as the technician reads it. `oneBased` false: the protocol address
// ("400"). True: the 1-based notation, the table's digit (0 coils, 1 discrete inputs,
// 3 input registers, 4 holding registers) before the address plus one in four digits
// ("40401") while that is at most 9999, and in five digits past it ("410000" for
// address 9999, "465536" for 65535), as six-digit tools write them.
QString addressText(int function, int address, bool oneBased);

QString formatName(Format format);  // translated ("float 32-bit", ...)
QString orderName(Order order);     // "ABCD", ...

}  // namespace explorer
