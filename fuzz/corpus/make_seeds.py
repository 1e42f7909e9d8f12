#!/usr/bin/env python3
"""Writes the structured seeds of the binary fuzz targets (framed records, the
velkor skeleton, torvd) in the input formats their sources describe. The text
seeds and the image files are kept as they are. Run from anywhere:
    python3 fuzz/corpus/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CODE = struct.pack('<H', 0x3021)


def write(target, name, data):
    with open(os.path.join(HERE, target, name), 'wb') as f:
        f.write(data)


# Framed records (FirstParty/Common/tests/IORecords.h): Sample = id i32, weight f64,
# active u8, position 3 f32, m 2x2 f32, tags (i32 count, u16 items); Track = key u64,
# head (inline Sample), samples (i32 count, framed Samples), byId (i32 count, u32 key
# and framed Sample).
def leaf(i, tags=()):
    body = struct.pack('<idB', i, 0.5 * i - 3.25, i % 2)
    body += struct.pack('<3f', i, -2.0, 3.5) + struct.pack('<4f', 1, 2, 3, i)
    body += struct.pack('<i', len(tags)) + b''.join(struct.pack('<H', t) for t in tags)
    return body


def framed(body):
    return CODE + body + CODE


def branch(key, leaves, by_id):
    body = struct.pack('<Q', key) + leaf(7, (1, 2))
    body += struct.pack('<i', len(leaves)) + b''.join(framed(leaf(i, (i,))) for i in leaves)
    body += struct.pack('<i', len(by_id)) + b''.join(struct.pack('<I', k) + framed(leaf(k)) for k in by_id)
    return framed(body)


write('framed_records', 'two_branches.bin', branch(1, [1, 2, 3], [10, 20]) + branch(2, [], []))
write('framed_records', 'bad_end_code.bin', branch(3, [4], [5])[:-2] + struct.pack('<H', 0x2130))
write('framed_records', 'huge_count.bin', CODE + struct.pack('<Q', 4) + leaf(1)[:-4] + struct.pack('<i', 0x7fffffff))
write('framed_records', 'ids.txt', b'00001234ABCDabcd_map 0000ffff+/+/+/+/ word')


# The skeleton: one byte of test-tracker answers, then per call the u32 scalars
# word and per buffer a u16 length (and the bytes of an input buffer).
def scalars(method, nin, nout):
    return ((method & 0x1f) << 24) | ((nin & 0xff) << 16) | ((nout & 0xff) << 8)


def call(method, inputs, outputs):
    out = struct.pack('<I', scalars(method, len(inputs), len(outputs)))
    for data in inputs:
        out += struct.pack('<H', len(data)) + data
    for size in outputs:
        out += struct.pack('<H', size)
    return out


def text(s):
    return s.encode() + b'\0'


def init(tracker, device):
    t, d = text(tracker), text(device)
    return call(1, [struct.pack('<II', len(t), len(d)), t, d], [4])


def imu(t_ns):
    pose = b'\0' * 64
    gyro = struct.pack('<q3f9fi4x', t_ns, 0.1, 0.2, 0.3, *([0.0] * 9), 1)
    accel = struct.pack('<q3f9fi4x', t_ns, 0.0, 0.0, 9.81, *([0.0] * 9), 0)
    return call(7, [struct.pack('<I', 2) + pose, gyro + accel], [68])


def camera(width, height, stride):
    pixels = bytes((x * 7) & 0xff for x in range(stride * height))
    header = struct.pack('<qIIqII', 0, width, height, 10**9, len(pixels), stride)
    return call(5, [header + b'\0' * 64, pixels], [68])


def stereo(width, height):
    pixels = bytes((x * 3) & 0xff for x in range(width * height))
    headers = struct.pack('<IIqII', width, height, 10**9, len(pixels), 0) * 2
    primary = struct.pack('<qI', 0, 2) + b'\0' * 64
    return call(6, [primary, headers, pixels, pixels], [68])


MONO = '<VIO><SFConfig><Stereo useStereoVIO="false"/></SFConfig></VIO>'
STEREO = '<VIO><SFConfig><Stereo useStereoVIO="true"/></SFConfig></VIO>'
DEVICE = '<Device><Image format="sequential"/></Device>'
write('velkor_skel', 'init_imu_camera.bin', b'\x03' + init(MONO, '<Device/>') + imu(10**9) + imu(10**9 + 5 * 10**6)
      + camera(16, 8, 16) + call(4, [], [4]))
write('velkor_skel', 'stereo.bin', b'\x03' + init(STEREO, DEVICE) + stereo(8, 4) + call(4, [], [4]))
write('velkor_skel', 'version_debug.bin', b'\x0c' + call(10, [struct.pack('<II', 0, 10), b''], [4, 10])
      + init(MONO, '<Device/>') + call(9, [struct.pack('<QII', 1, 4, 16), b'abcd'], [4, 16])
      + call(8, [b'\0' * 2148], [2152]))
write('velkor_skel', 'anchors_points.bin', b'\xf0' + init(MONO, '<Device/>')
      + call(15, [struct.pack('<12f', 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3)], [8])
      + call(17, [b'\0' * 5608], [5612]) + call(16, [struct.pack('<i', 5)], [4])
      + call(19, [struct.pack('<iI', 0, 4)], [12, 64]) + call(20, [b'\0' * 2248], [2256]))
write('velkor_skel', 'misc.bin', b'\x00' + call(18, [], [4]) + call(3, [b'\0' * 64], [4])
      + call(14, [struct.pack('<I', 1), struct.pack('<iI', 3, 64)], [4]) + call(11, [struct.pack('<I', 8)], [8])
      + call(13, [struct.pack('<IIi', 2, 8, 1), b'\x01\x02'], [4, 8]) + call(12, [struct.pack('<QII', 0, 0, 0), b''], [4, 0])
      + call(0, [struct.pack('<Q', 3)], []))


# The camera driver and the sample: per call a module byte (0 the driver, 1 the
# sample), the u32 scalars word and the buffers as for the velkor skeleton; the
# descriptors in layouts and frame-buffer hand-overs are memfd numbers 0 to 3.
def cam(method, inputs, outputs, module=0):
    return bytes([module]) + call(method, inputs, outputs)


def words(*values):
    return struct.pack('<%dI' % len(values), *values)


def cam_camera(ring, name, pid, client, width=640, height=480, protected=0):
    return cam(12, [words(ring, len(name), pid, client & 0xffffffff, width, height) + bytes([protected]), name], [])


CAM_INIT = cam(0, [], [])
write('mox_cam_skel', 'lifecycle.bin', CAM_INIT + cam(3, [words(1)], []) + cam(17, [words(16)], [16])
      + cam(4, [], [8]) + cam(3, [words(0)], []) + cam(2, [words(5)], []) + cam(15, [], [1]) + cam(1, [], []))
write('mox_cam_skel', 'cameras.bin', CAM_INIT + cam(10, [words(3, 2), b'1aF'], []) + cam_camera(18, b'eye', 40, 2)
      + cam_camera(18, b'eye', 40, -1) + cam(7, [words(18, 7)], []) + cam(6, [words(18, 3)], [])
      + cam(5, [words(18, 5)], []) + cam(6, [words(18, 5)], []) + cam(6, [words(18, 2)], [])
      + cam(8, [words(18, 7)], []) + cam(13, [words(18, 2)], []) + cam(13, [words(18, 0xffffffff)], [])
      + cam(11, [words(2)], []))
write('mox_cam_skel', 'rings.bin', CAM_INIT + cam(16, [words(7, 7), words(0, 4096, 0, 64, 0, 0, 0)], [])
      + cam(16, [words(1, 7), words(1, 4096, 0, 0, 0, 0, 0)], [])
      + cam(16, [words(6, 9), words(2, 4096, 0, 64, 640, 4, 0, 0, 0)], [])
      + cam_camera(19, b'left', 40, 1) + cam(16, [words(19, 7), words(3, 32768, 0, 8192, 512, 32, 0)], [])
      + cam(14, [words(19, 4096, 2), words(0, 1)], []) + cam(15, [], [1]) + cam(6, [words(19, 4)], [])
      + cam(13, [words(19, 1)], []))
write('mox_cam_skel', 'sample.bin', cam(0, [words(4, 3), b'5eed', b'eye'], [], 1) + cam(1, [], [], 1)
      + cam(0, [words(0, 0), b'', b''], [], 1) + cam(3, [], [], 1))


# The sensor driver: per step a byte (0 a call, 2 a write into a shared buffer, 3
# one iteration of the sample road); a call is the u32 scalars word, the buffers
# as above and a u32 per handle; the descriptors in ring layouts are memfd numbers
# 0 to 3, each of 16384 bytes.
def dsp(method, inputs, outputs, in_handles=(), out_handles=()):
    sc = scalars(method, len(inputs), len(outputs)) | (len(in_handles) << 4) | len(out_handles)
    out = b'\0' + struct.pack('<I', sc)
    for data in inputs:
        out += struct.pack('<H', len(data)) + data
    for size in outputs:
        out += struct.pack('<H', size)
    return out + b''.join(struct.pack('<I', h) for h in in_handles + out_handles)


def dsp_write(memfd, offset, data):
    return b'\2' + struct.pack('<BHH', memfd, offset, len(data)) + data


DSP_ROAD = b'\3'


def dsp_layout(ring, memfd, size, index_offset, ring_offset, element_size, count):
    return dsp(12, [words(ring, 7), words(memfd, size, index_offset, ring_offset, element_size, count, 0)], [])


def sensor_event(sequence, time, x, y, z):
    return b'\0' * 12 + struct.pack('<IQ3f', sequence, time, x, y, z) + b'\0' * 68


def dsp_start(mask, config=b'<config/>\0'):
    return dsp(3, [words(len(config), len(config), 0, mask), config, config, b''], [])


DSP_SAMPLE_RINGS = dsp_layout(0, 0, 1664, 0, 0, 104, 16) + dsp_layout(5, 1, 1664, 0, 0, 104, 16)
DSP_SAMPLES = b''.join(dsp_write(0, 104 * i, sensor_event(i + 1, 1000000 * (i + 1), 0.1, 0.2, 0.3))
                       + dsp_write(1, 104 * i, sensor_event(i + 1, 1000000 * (i + 1) + 500, 0.0, 0.0, 9.81))
                       for i in range(3))
write('mox_dsp_skel', 'road_3dof.bin', DSP_SAMPLE_RINGS + DSP_SAMPLES + dsp(8, [words(0)], []) + dsp_start(0)
      + DSP_ROAD + DSP_ROAD + dsp(4, [], []))
write('mox_dsp_skel', 'road_6dof.bin', dsp(8, [words(1)], []) + DSP_SAMPLE_RINGS + DSP_SAMPLES
      + dsp(26, [words(2, 2), words(7, 8), words(4096, 4096)], []) + dsp_start(2) + DSP_ROAD
      + dsp(7, [struct.pack('<IIQI', 4, 4, 5000000, 16), bytes(range(16))], [])
      + dsp(13, [words(16)], [4, 16]) + dsp(29, [], [4]) + dsp(30, [words(0)], [4, 0])
      + dsp_layout(4, 2, 4096, 0, 64, 1024, 1) + dsp(20, [struct.pack('<Q', 1)], [])
      + dsp(24, [struct.pack('<QII', 3, 4, 8), b'dump'], [8]))
combined = struct.pack('<QQ3f3fQ3fI', 2000000, 2000100, 0.1, 0.0, 0.0, 0.0, 0.0, 9.81, 2000200, 20.0, 0.0, 40.0, 0)
write('mox_dsp_skel', 'external.bin', dsp_layout(0, 3, 4096, 0, 64, 64, 8) + dsp(8, [words(2)], [])
      + dsp(31, [words(32) + struct.pack('<ifififf', 4, 32768.0, 2000, 32768.0, 4900, 32768.0, 0.0)[:24]], [])
      + dsp(31, [words(33, 3, 3), words(1, 0, 2), struct.pack('<3i', -1, 1, 1)], [])
      + dsp_start(1) + dsp_write(3, 64 + 64 * 2, combined) + dsp_write(3, 0, words(2)) + dsp(10, [], [])
      + dsp_write(3, 2048 + 64 + 64 * 3, struct.pack('<QQQ9iI', 3000000, 3000000, 0, 100, 0, 0, 0, 0, 4096, 1, 2, 3, 0))
      + dsp_write(3, 2048, words(3)) + DSP_ROAD)
write('mox_dsp_skel', 'settings.bin', dsp(0, [words(6), b'a&tracker=x\0'[:6]], [], (), (0,))
      + dsp(0, [words(12), b'file:///a.so\0'[:12]], [], (), (0,)) + dsp(1, [], [], (5,))
      + dsp(15, [words(3, 3), words(1, 0, 2), struct.pack('<3i', 1, -1, 1)], [])
      + dsp(27, [words(3, 3), words(0, 1, 2), struct.pack('<3i', 1, 1, -1)], [])
      + dsp(11, [words(0, 3), struct.pack('<3f', 0.01, 0.02, 0.03)], [])
      + dsp(28, [words(3), struct.pack('<3f', 1.0, 2.0, 3.0)], [])
      + dsp(23, [words(1, 16), struct.pack('<16f', *[1.0 if i % 5 == 0 else 0.0 for i in range(16)])], [])
      + dsp(14, [struct.pack('<3f', 20.0, 0.0, 40.0)], []) + dsp(9, [], [8]) + dsp(21, [], [8])
      + dsp(22, [words(64)], [64]) + dsp(19, [words(64)], [64]) + dsp(16, [words(2)], [])
      + dsp(17, [words(50, 60)], []) + dsp(18, [struct.pack('<7f', 1, 2, 3, 0, 0, 0, 1)], [])
      + dsp(25, [words(1)], []) + dsp(12, [words(9, 2), words(12, 4096)], [])
      + dsp(12, [words(7, 7), words(0, 4096, 0, 0, 0, 0, 0)], []) + dsp(31, [words(31, 0)], [0]))


# torvd: five value files (length byte and content; 255 for no file), then command bytes.
def values(usb, capacity, temp, voltage, current):
    out = b''
    for v in (usb, capacity, temp, voltage, current):
        out += b'\xff' if v is None else bytes([len(v)]) + v
    return out


write('torvd', 'allowed.bin', values(b'USB_HVDCP\n', b'50\n', b'250\n', b'3800000\n', b'-1000\n') + b'\x52\x5e\x29\x5f')
write('torvd', 'every_command.bin', values(b'USB\n', b'2', b'125', b'3450000', b'0x10')
      + bytes([0x05, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x19,
               0x5f, 0x61, 0x4f, 0xff]))
write('torvd', 'missing_files.bin', values(None, None, b'85 ', b'', None) + b'\x52\x5f')


# Image files: one mode byte (image_file_fuzzer.cpp: the reader, modulo 18), then
# the file. The JPEG seeds (jpeg_*.bin) were written by libjpeg and are kept as
# they are; this writes the others.
def png(width, height, color_type, depth, rows, palette=None):
    import zlib

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    raw = b''.join(b'\0' + r for r in rows)
    out = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, color_type, 0, 0, 0))
    if palette:
        out += chunk(b'PLTE', palette)
    return out + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


W, H = 8, 4
grey_rows = [bytes((x * 30 + y) & 0xff for x in range(W)) for y in range(H)]
png_grey = png(W, H, 0, 8, grey_rows)
png_grey16 = png(W, H, 0, 16, [b''.join(struct.pack('>H', x * 1000 + y) for x in range(W)) for y in range(H)])
png_rgb = png(W, H, 2, 8, [bytes((x * 3 + c) & 0xff for x in range(W) for c in range(3)) for y in range(H)])
png_rgba = png(W, H, 6, 8, [bytes((x + c * 60) & 0xff for x in range(W) for c in range(4)) for y in range(H)])
png_palette = png(W, H, 3, 8, [bytes(x % 2 for x in range(W)) for y in range(H)], b'\0\0\0\xff\xff\xff')
pgm_binary = b'P5\n# Created by a test\n8 4\n255\n' + b''.join(grey_rows)
pgm_text = b'P2\n# NV21\n4 2\n255\n' + b' '.join(str(v).encode() for v in range(12)) + b'\n'
ppm_nv21 = b'P6\n4 2\nNV21\n' + bytes(range(12))
ppm_text = b'P3\n4 2\nNV21\n' + b' '.join(str(v).encode() for v in range(12))
pfm = b'Pf\n3 2\n-1.000000\n' + struct.pack('<6f', 1, 2, 3, 4, 5, 6)
zt = bytes([8, 0, 0, 3, 0, 2, 0, 0]) + struct.pack('>6f', 4, 5, 6, 1, 2, 3)

for name, mode, data in [('png_grey_memory', 1, png_grey), ('png_rgba_detect', 0, png_rgba),
                         ('png_grey16_file', 9, png_grey16), ('png_grey_file', 8, png_grey),
                         ('png_rgb_rgb24', 14, png_rgb), ('png_rgba_rgba32', 15, png_rgba),
                         ('png_palette_luminance', 13, png_palette), ('png_rgba_convert', 16, png_rgba),
                         ('png_header', 3, png_grey), ('pgm_binary_read', 7, pgm_binary),
                         ('pgm_text_layer', 4, pgm_text), ('pgm_convert_rgb', 17, pgm_binary),
                         ('ppm_nv21', 5, ppm_nv21), ('ppm_text', 5, ppm_text), ('pgm_detect_file', 6, pgm_binary),
                         ('pfm', 12, pfm), ('zt_float', 10, zt), ('zt_16', 11, zt)]:
    write('image_file', name + '.bin', bytes([mode]) + data)


# Headers that declare far more than the file holds (refused before allocating).
def png_declaring(width, height):
    import zlib

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(b'\0' * (1 + 4 * width))) + chunk(b'IEND', b''))


def jpeg_declaring(width, height, progressive):
    with open(os.path.join(HERE, 'image_file', 'jpeg_grey_memory.bin'), 'rb') as f:
        data = bytearray(f.read()[1:])
    i = data.index(b'\xff\xc0')
    if progressive:
        data[i + 1] = 0xc2
    data[i + 5:i + 9] = struct.pack('>HH', height, width)
    return bytes(data)


for name, mode, data in [('big_pgm_read', 7, b'P5\n32768 32768\n255\n'), ('big_pgm_layer', 4, b'P2\n30000 30000\n255\n1 2\n'),
                         ('big_ppm', 5, b'P6\n30000 30000\nNV21\n'), ('big_png_detect', 0, png_declaring(30000, 30000)),
                         ('big_png_rgba32', 15, png_declaring(30000, 30000)),
                         ('big_jpeg_progressive', 0, jpeg_declaring(65500, 65500, True)),
                         ('big_jpeg_luminance', 13, jpeg_declaring(65500, 65500, False)),
                         ('big_zt', 10, bytes([8, 0, 16, 0, 16, 0, 0, 0, 1, 2, 3, 4])),
                         ('big_pfm', 12, b'Pf\n4096 4096\n-1.0\nabcd')]:
    write('image_file', name + '.bin', bytes([mode]) + data)


# Debug-data buffers (FirstParty/VIO/trackers/include/VIO/trackers/DebugData.h): a mode byte (bit 0:
# bare version-1 fields after a mask byte; bit 1: off 4-byte alignment), then a
# version-2 buffer (header magic, version, mask; fields of u32 byte count and
# payload) or the version-1 fields.
def pose_states(ids):
    words = [1, 0, 0, 0, 1, 0, 0, 0, 1] + [1, 2, 3] + [0.004] + [0, -1, 0, 1, 0, 0, 0, 0, 1] + [0, 1, 0]
    words += [0.01] * 3 + [0.02] * 3 + [0, 0, -9.81] + [2, 3, 4] + [0.5, 1, 1.5]
    words += [len(ids), 6] + list(ids)
    return struct.pack('<%df' % len(words), *words)


def in_state_record(i):
    return struct.pack('<iI2f2f3fIf4fI', i, 1, 10 + i, 20, -1, -1, 0.1 * i, 0, 2, 55, 1, 98, 19, 19, 294, i)


def out_state_record(i):
    return struct.pack('<i2fI', i, 30 + i, 31, 3)


def map_record(i):
    return struct.pack('<i2f2f3fBB2x', i, 0, 0, 54.95, 40.1, 0.1, -0.2, 2, 1, 0)


def v2_field(payload):
    return struct.pack('<I', len(payload)) + payload


def v2_buffer(version, render_version_fields):
    body = v2_field(struct.pack('<33f', *([1.25] + [0] * 32)))
    body += v2_field(pose_states([40, 41]))
    body += v2_field(struct.pack('<3f', 0.5, 1, 0))
    body += render_version_fields
    body += v2_field(struct.pack('<I', 2) + struct.pack('<I', 1) + b'\0' * 228)
    return struct.pack('<IIQ', 0xA5A5A5A5, version, 0x800000F7) + body


lists = (v2_field(struct.pack('<I', 3) + in_state_record(0) + in_state_record(1))
         + v2_field(struct.pack('<I', 1) + out_state_record(70))
         + v2_field(struct.pack('<I', 2) + map_record(90)))
write('debug_data', 'v2_all_fields.bin', b'\0' + v2_buffer(201, lists))
write('debug_data', 'v2_other_render_version.bin', b'\0' + v2_buffer(202, lists))
write('debug_data', 'v2_header_only.bin', b'\0' + struct.pack('<IIQ', 0xA5A5A5A5, 201, 0x8000000000000000 | 0x80000000))
v1 = (pose_states([7]) + struct.pack('<3f', 0.5, 1, 1)
      + struct.pack('<f', 1) + in_state_record(7)
      + struct.pack('<f', -1)
      + struct.pack('<2f', 3, 1) + map_record(90))
write('debug_data', 'v1_fields.bin', b'\x01' + bytes([0x76]) + v1)
write('debug_data', 'v1_fields_misaligned.bin', b'\x03' + bytes([0x76]) + v1)
write('debug_data', 'v1_map_marker.bin', b'\x01' + bytes([0x40]) + struct.pack('<f', -1))


# The real trackers' initialisation (fuzz/tracker_init_fuzzer.cpp): a flags byte
# (frames, two images, finer texture), u16 width and height of the frames, the
# tracker configuration, a NUL, the device configuration. The tracker
# configurations are the replay's; the device configurations are of the form the
# replay writes, for a small 160 x 120 rig.
REPLAY_CONFIG = os.path.join(HERE, '..', '..', 'tools', 'replay', 'config')


def replay_config(name):
    with open(os.path.join(REPLAY_CONFIG, name)) as f:
        return f.read()


def device(width, height, focal, cx, cy, stereo=True):
    text = ('<DeviceConfiguration>\n  <Image format="sequential"/>\n  <SFConfig>\n'
            '    <Stateinit tbc="0.045 0.03 0.012" ombc="1.2 -1.2 1.2"/>\n  </SFConfig>\n')
    for c in range(2 if stereo else 1):
        text += ('  <Camera id="%d" name="cam%d">\n    <Calibration size="%d %d" focal_length="%s %s" '
                 'principal_point="%s %s" radial_distortion_4="0 0 0 0"/>\n' % (c, c, width, height, focal, focal, cx, cy))
        if c == 1:
            text += '    <Rig rowMajorRotationMat="1 0 0 0 1 0 0 0 1" translation="-0.11 0 0"/>\n'
        text += '  </Camera>\n'
    return text + '</DeviceConfiguration>\n'


def tracker_init(name, flags, tracker, device_text, width=160, height=120):
    write('tracker_init', name, struct.pack('<BHH', flags, width, height) + tracker.encode() + b'\0' + device_text.encode())


small = device(160, 120, '120', '79.5', '59.5')
small_mono = device(160, 120, '120', '79.5', '59.5', False)
tracker_init('stereo_autocal', 3 | 4, replay_config('tracker-stereo-autocal.xml'), small)
tracker_init('mono_autocal', 2, replay_config('tracker-mono-autocal.xml'), small_mono)
tracker_init('stereo_mapping', 3 | 4 | 8, replay_config('tracker-stereo-mapping.xml'), small)
tracker_init('slicemap', 3 | 4, replay_config('tracker-slicemap.xml'), small)
tracker_init('slicemap_mono', 2, replay_config('tracker-slicemap-mono.xml'), small_mono)
tracker_init('focal_1e30', 2 | 4, replay_config('tracker-stereo-autocal.xml'), device(160, 120, '1e30', '79.5', '59.5'))
tracker_init('resolution_beyond', 1 | 4, replay_config('tracker-stereo-autocal.xml'),
             device(16384, 16384, '120', '79.5', '59.5'))
tracker_init('tracker_profile', 2,
             '<VIO><HmdDeviceProfile><DeviceParameters><Device name="hmd"/><Camera><Calibration size="160 120" '
             'focal_length="120 120" principal_point="79.5 59.5" radial_distortion="0 0 0 0 0 0 0 0"/></Camera>'
             '</DeviceParameters></HmdDeviceProfile><SFConfig><Stereo useStereoVIO="false"/>'
             '<Autocal estimateOmbc="true"/></SFConfig></VIO>', '<Device/>')
tracker_init('calibration_tool', 1, '<VIO><VIOCalib enabled="true"/></VIO>', small)


# The tracker-to-mapper records (fuzz/tracker_mapper_records_fuzzer.cpp): a mode
# byte, then a text form (modes 0 to 11) or a framed binary record (12 to 15).
def record(name, mode, payload):
    write('tracker_mapper_records', name, bytes([mode]) + (payload.encode() if isinstance(payload, str) else payload))


camera_text = '640 480 300 300 320 240 0.1 0.01 0.001 0.0001 0 0 0 0 2'
pose_text = '1 0 0 4 0 1 0 5 0 0 1 6'
observed_text = '7 10.5 20.25 0.125 -0.25 6 0.75'
candidate_text = '1 2 3 4 5 6 7 8 9 10 11 0 0 -1 1 2 3 4 5 6 7 8 9 5 0.5 0.25 12 1 345 7'
record('correspondence', 0, '1 2 3 0.5 0.25 -4')
record('map_id', 1, 'M1 3')
record('map_id_invalid', 1, '_INVALID_')
record('frame', 2, '123456789012 4 -1')
record('pose', 3, pose_text)
record('observed', 4, observed_text)
record('state', 5, '-2')
record('candidate', 6, candidate_text)
record('sighting', 7, '5 0 0.5 1')
record('results', 8, '1 ' + camera_text + ' 12 2 2.5 1 3.5 ' + pose_text + ' matchedMapPoints 2 ' + observed_text + ' ' +
       observed_text + ' projectedPixelCoordsOfUntestedMapPoints 1 1.5 2.5 untestedVisibleMapPoints 1 11 '
       'mapPointCandidates 1 ' + candidate_text + ' currentImagePointsPixelCoordinates 1 7 8')
record('results_null', 8, '0')
record('init_point', 9, '[7] ' + ' '.join(str(i) for i in range(1, 33)))
record('points', 10, '2 1.5 2.5 3.5 4.5')
record('camera', 11, camera_text)
record('camera_fisheye', 11, '640 480 300 300 320 240 0.1 0.01 0.001 0.0001 0 0 0 0 8')
floats = lambda *v: struct.pack('<%df' % len(v), *v)
camera_record = framed(floats(640, 480, 300, 300, 320, 240) + floats(0.1, 0.01, 0, 0, 0, 0, 0, 0) + b'\0')
results_body = (camera_record + struct.pack('<i', 12) + floats(1, 0, 0, 0, 1, 0, 0, 0, 1) + floats(1, 2, 3) +
                struct.pack('<I', 2) + floats(2.5) + struct.pack('<I', 1) + floats(3.5) + floats(0) +
                struct.pack('<5i', 0, 0, 0, 0, 0))
assert len(results_body) == 153
record('results_binary', 12, framed(results_body))
record('candidate_binary', 13, framed(b'\0' * 109))
record('init_point_binary', 14, framed(b'\0' * 130))
record('observed_binary', 15, framed(struct.pack('<I', 7) + floats(10.5, 20.25, 0.125, -0.25) + bytes([6]) +
                                     floats(0.75) + b'\0' * 12))


# Map files loaded through the mapper (fuzz/mapper_load_fuzzer.cpp): the named
# seeds of binary_map and text_map (written by the map-file tests) behind a mode
# byte, bit 0 for a binary stream and bit 1 for a load that keeps the content.
def seed_of(target, name):
    with open(os.path.join(HERE, target, name), 'rb') as f:
        return f.read()


for name in ('empty_map.bin', 'small_map.bin', 'small_map_images.bin'):
    for mode in (1, 3):
        write('mapper_load', '%s_mode%d.bin' % (name[:-4], mode), bytes([mode]) + seed_of('binary_map', name))
for name in ('mode_2.txt', 'random_map.txt', 'two_keyframes.txt'):
    for mode in (0, 2):
        write('mapper_load', '%s_mode%d.txt' % (name[:-4], mode), bytes([mode]) + seed_of('text_map', name))
