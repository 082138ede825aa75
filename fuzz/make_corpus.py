#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/: one or a few
well-formed inputs for each reader, in the form its target takes, so that a run
starts behind the magic numbers, checksums and compression. Run it again after a
target's input form changes. The seeds of preset_apply_fuzz are records that a
simulated camera captured (PresetSave, then PresetExport), kept as they are."""
import bz2
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def bz(data):
    return bz2.compress(data, 9)


# The accessory settings block: "XW", record type, compressed length, bzip2 stream.
focuser = struct.pack("<7i4B", 0, 60000, 1000, 100, 0, 100, 1234, 1, 0, 0, 0)
packed = bz(focuser)
write("accessory_block_fuzz", "focuser", b"XW\x02" + struct.pack("<H", len(packed)) + packed)
wheel = bz(struct.pack("<i", 7))
write("accessory_block_fuzz", "wheel", b"XW\x01" + struct.pack("<H", len(wheel)) + wheel)
write("accessory_block_fuzz", "record", focuser)

# Calibration files: kind magic, width, height, bit depth, planes of 4 bytes a pixel.
FLAT = bytes([0x16, 0x97, 0x9B, 0x49, 0x41, 0xA2, 0xE8, 0x4E, 0xB1, 0x9F, 0x9F, 0xB4, 0xE9, 0x0F, 0xE5, 0x17])
DARK = bytes([0x6C, 0x6A, 0x0A, 0xF6, 0x15, 0x51, 0xA8, 0x4E, 0x9D, 0xB0, 0x30, 0x1F, 0x74, 0xBE, 0xBE, 0x7F])
for name, magic, depth in (("flat", FLAT, 8), ("dark", DARK, 12)):
    w, h = 4, 3
    planes = bytes((i * 37) & 0xFF for i in range(w * h * 4))
    write("calibration_file_fuzz", name, magic + struct.pack("<IIB", w, h, depth) + planes)

# The defect block, as the target's compressing form: layout byte (2 tables), 'Z',
# the plain table (version '3': count, then per table n points in groups and m
# records), then the serial number record and the reserved-area record.
def table_entry():
    points = struct.pack("<I", 2) + bytes([0, 0]) + struct.pack("<H", 2) + bytes([5, 6]) + bytes([7, 8])
    return points + struct.pack("<I", 1) + struct.pack("<hh4b4bB", 3, 4, 1, -1, 0, 0, 0, 0, 1, -1, 2)

plain = b"3" + struct.pack("<H", 2) + table_entry() + table_entry()
records = b"ABC123456789".ljust(32, b"\0") + b"EEPROM" + struct.pack("<II", 64, 0x100) + b"\0\0"
write("defect_block_fuzz", "two-tables", bytes([0x42]) + b"Z" + struct.pack("<H", len(plain)) + plain + records)
raw = bz(plain)
block = struct.pack("<IBI", 9 + len(raw), ord("2"), len(plain)) + raw
write("defect_block_fuzz", "as-read", bytes([0x02]) + block)

# Device ids (first byte 0) and open parameter strings (first byte 1).
for i, text in enumerate((b"usb-115a-0001-1-2-3", b"hid-16c4-0002-/dev/hidraw0", b"tp-1-2-3-115a-0001", b"tp-1-4-16c4-0002",
                          b"$usb-115a-0001-1-2;ini=x", b"1-2-3-4")):
    write("device_id_fuzz", "id%d" % i, b"\x00" + text)
write("device_id_fuzz", "params0", b"\x01;eeprom=0x40;wb=rgb;ae=false;usbblocksize=50.5;cpulatency=-3;preset=factory")
write("device_id_fuzz", "params1", b"\x01json=cam.json;tecfan=1;god=1;hflip=1;vflip=1;disableaf=1")

# A firmware package as its plain payload (the target scrambles and seals it).
header = (b"MODEL:*:FuzzCam\nHARDWARE:1.0 2.9\nFIRMWARE:1.2.3 0 16\nFPGA:1.0 16 8\nSENSOR:24 8\nSPI:1\nIIC:0\n")
payload = header + b"\0" * (1024 - len(header)) + bytes(range(32))
write("firmware_package_fuzz", "three-images", b"\x00" + payload)

# A flash image: signature, header length at 24, size at 25, counts at 53..58, the
# block table at the header's end (id, offset, 4 spare bytes), a component table and
# main data of two frames; the CRC-16 is put right by the target (switch 0x40).
size = 200
img = bytearray(size)
img[0:4] = b"G4M-"
img[24] = 60
img[25:29] = struct.pack("<I", size)
img[55:57] = struct.pack("<H", 1)
img[59] = 2
img[60:69] = bytes([5]) + struct.pack("<I", 100) + b"\0" * 4
img[69:78] = bytes([8]) + struct.pack("<I", 120) + b"\0" * 4
img[100:104] = struct.pack("<I", 2)
img[120:152] = bytes(range(32))
# The relay's replies over vendor requests: mode, status poll, command, status poll,
# then the identification reply (a status byte and the id 0x0F8101CF); then zeros.
identify = bytes([0, 0, 0, 0, 0, 0, 0, 0, 0xCF, 0x01, 0x81, 0x0F])
for action in (1, 2, 3, 4, 5, 6, 7):
    write("flash_image_fuzz", "action%d" % action,
          bytes([0x40 | (action - 1)]) + struct.pack("<H", size) + bytes(img) + identify + bytes(600))

# Frame trailers: the 68-byte form and the long form with a GPS fix.
t = bytearray(132)
t[48:52] = struct.pack("<I", 77)
t[56:64] = struct.pack("<Q", 180 * 1000000)
t[64:79] = bytes([2, 6, 0, 3, 1, 5, 12, 30, 45]) + struct.pack("<HHH", 123, 456, 789)
t[79:94] = bytes([2, 6, 0, 3, 1, 5, 12, 30, 46]) + struct.pack("<HHH", 0, 0, 0)
t[94:96] = bytes([0, 8])
t[96:107] = bytes([0, 1, 3, 2, 5, 1, 2, 3, 4, 5]) + b"W"
t[107:117] = bytes([4, 8, 1, 2, 3, 4, 5, 6, 7]) + b"N"
t[117] = 1
t[118:124] = b",-12.5"[:4] + bytes([1, 5])
write("frame_trailer_fuzz", "gps", b"\x00\x44" + bytes(t))
write("frame_trailer_fuzz", "short", b"\x00\x44" + bytes(t[:68]))
write("frame_trailer_fuzz", "packed12", b"\x01\x01\x10\x04" + bytes(range(256)))

# The ini file next to the library.
write("ini_file_fuzz", "settings", b"LogLevel=2\nFrontEnd=8\nBackEnd=0x10\nEnableDefect=Software\nMinTecTarget=-20\n"
      b"MaxGamma=250\nToneMapping=1\nTriggerMode=1\nCfgIni=cam.ini\nIspEnable=-1\nTecFan=true\nPackageKey=0x1234\n"
      b"UsbBlockSize=100\n[section]\nkey=value\n")

# A preset blob: switches (CRC put right), the expected list name, then the blob.
MAGIC = bytes([0x67, 0xAC, 0xBB, 0x36, 0x4A, 0x67, 0xDA, 0x48, 0x84, 0xA0, 0x16, 0x4A, 0xD3, 0x3B, 0x25, 0x64])
record = bytearray(400)
record[0:6] = b"night\0"
record[218:220] = struct.pack("<H", 500)
blob = MAGIC + b"Fuzz(A)".ljust(64, b"\0") + bytes(record)
blob += struct.pack("<I", zlib.crc32(blob) & 0xFFFFFFFF)
write("preset_blob_fuzz", "one-record", b"\x00Fuzz(A)\x00" + blob)
blob = MAGIC + b"Fuzz(A)@WBRGB".ljust(64, b"\0") + bytes(record) + bytes(record)
blob += struct.pack("<I", zlib.crc32(blob) & 0xFFFFFFFF)
write("preset_blob_fuzz", "rgb", b"\x02Fuzz(A)@WBRGB\x00" + blob)

# The settings store: an EEPROM block, INI text and JSON text.
ini = b"ExpoTime=10000\nGain=100\npgt=x0102\n[Cooler]\nTarget=-100\n"
packed = bz(ini)
write("store_block_fuzz", "eeprom", b"CFBZ" + struct.pack("<II", len(packed), len(ini)) + packed)
write("store_block_fuzz", "ini", ini)
write("store_block_fuzz", "json", b'{"ExpoTime":"10000","Cooler":{"Target":"-100"},"pgt":"x0102"}')

# Event packets: each a length byte (less one) and the packet; exposure start and
# stop, trigger, lens data and an ignored kind.
write("event_packet_fuzz", "kinds", bytes([4, 1, 0x10, 0, 0, 0]) + bytes([4, 2, 0x10, 0, 0, 0]) + bytes([0, 3]) +
      bytes([0, 4]) + bytes([16, 4] + [1] * 16) + bytes([0, 0xFF]) + bytes([255]) + bytes(256))

# Named features: call (0 get, 1 put, 2 string command, 3 string read), value, name,
# text value.
for i, (call, name, text) in enumerate(((0, b"ExpoTime", b""), (1, b"Gain", b""), (1, b"AEDampTime", b""),
                                        (0, b"TempMin", b""), (2, b"PixelFormat", b"RGB24"), (3, b"FPGAVersion", b""),
                                        (2, b"ExportCfg", b"cfg.ini"), (0, b"SequencerExposure3", b""),
                                        (1, b"LowNoise", b""), (3, b"FilterWheelSlotName2", b""))):
    write("feature_name_fuzz", "call%d" % i, bytes([call]) + struct.pack("<i", 100) + name + b"\0" + text + b"\0")

# HID replies: operations, then replies (length byte less one, the report). Register
# replies carry the value in bytes 4 and 5.
ops = bytes([8, 0, 1, 2, 3, 4, 5, 6, 7])
write("hid_reply_fuzz", "device-answers", ops)
reply = bytes([5, 1, 0, 0, 1, 0x12, 0x34])
text = bytes([63, 1, 0, 0, 0]) + b"ABC12345".ljust(60, b"\0")
write("hid_reply_fuzz", "scripted", ops + reply * 12 + text * 3)
