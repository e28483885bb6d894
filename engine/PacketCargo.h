#pragma once

// What every engine and trace shares for building packets: the packet cargo
// template and the payload fill, the Internet checksum and the socket error
// texts.
//
// Cargo template: UTF-8 text copied as it is, with backslash escapes:
//   \\  \r  \n          a backslash, byte 13, byte 10 (letters exact)
//   \xHH                the byte HH (two hexadecimal digits, either case)
//   \DDD                the byte of the decimal number DDD (low 8 bits)
//   \SAMPLENUM_BIN      the sample number, bit field of 32 bits, most
//                       significant byte first
//   \SAMPLENUM          the sample number in decimal digits
//   \SEQNUM_BIN         the sequence number, 16 bits, most significant first
//   \SEQNUM             the sequence number in decimal digits
//   \HOPNUM_BIN         the hop number, 8 bits
//   \HOPNUM             the hop number in decimal digits
//   \BYTEnnnn           reference byte nnnn (8 bits at most); 255 when absent
//   \OR                 the next piece is ORed onto the last byte produced
//   \c (anything else)  c as text
// Token names compare ASCII letters without regard to case (only ASCII: no
// other character folds into a token name). A bit-field token may be
// followed by ":WW", a width in bits (00 = the default; kept within 1..32,
// 1..8 for BYTE); the field is ceil(width / 8) bytes, least significant
// first, of its value's low `width` bits, where SAMPLENUM_BIN's value is the
// sample number with its four bytes in network order and SEQNUM_BIN's the
// sequence number with its two bytes in network order (so the default widths
// read most significant byte first). A width that is not a number raises
// ECargoTemplateError. A trailing backslash stays a backslash; \OR with
// nothing before it steps back nowhere.

#include "Exceptions.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <span>

// A cargo template that cannot be expanded (a bit width that is not a number).
TV_DECLARE_EXCEPTION(ECargoTemplateError, Exception);

// The template used when the cargo data is empty.
inline constexpr char DefaultCargoTemplate[] = "\\SAMPLENUM abcdefghijklmnopqrstuvw";

// Expands a cargo template (UTF-8 bytes). `referenceBytes` feed \BYTEnnnn.
QByteArray ExpandCargoTemplate(QByteArrayView cargoTemplate, qint32 sampleNum, qint32 hopNum, quint16 seqNum,
                               QByteArrayView referenceBytes = {});

// Fills `area` with the cargo repeated from its start, the last repetition
// cut at the end. The cargo bytes are the expansion of `cargoData` when
// `isTemplate`, else `cargoData` as it is; empty cargo data means the
// built-in template. When the cargo comes out empty the area is zero-filled.
void FillPayload(std::span<quint8> area, QByteArrayView cargoData, bool isTemplate, qint32 sampleNum, qint32 hopNum,
                 quint16 seqNum);

// The Internet checksum (RFC 1071) of the bytes: one's-complement sum of
// 16-bit words in network order, an odd last byte padded with zero, the
// result complemented. Stored as is (high byte first) it verifies to zero.
quint16 InternetChecksum(std::span<const quint8> data);

// Text of a socket error code of the classic socket layer's numbering
// (10004 "Interrupted system call", ...); "WinSock error N" for others.
QString SocketErrorText(int code);
// The classic socket layer's code of a POSIX errno value (EINTR -> 10004,
// ETIMEDOUT -> 10060, ...); codes without one come back unchanged.
int SocketErrorFromErrno(int errnoValue);
