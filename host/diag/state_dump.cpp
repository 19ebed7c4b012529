/*
 * Captures the running machine as a set of files that share one name. state_dump checks the name,
 * writes the picture and the raw memories as binary files, then the registers and event logs as
 * text, and a summary last. The data comes straight from the machine's globals, so the files
 * describe one moment only if those stay unchanged during the call. Opening goes through
 * state_dump_open, which keeps the path rules in one place. Failures of the picture and memory
 * files reach the return value; failures of the text files do not.
 */
#include "host/diag/state_dump.h"

#include <cstring>
#include <string>
#include <vector>

#include "coprocessors/superfx.h"
#include "core/bus/dma.h"
#include "core/cart/cart_chips.h"
#include "core/machine/machine.h"
#include "core/ppu/ppu.h"
#include "core/ppu/ppu_render.h"
#include "core/ppu/ppu_write_log.h"
#include "host/diag/frame_dump.h"

namespace {

// The width is also spelled out as 256 in the .info.json text, so both must change together.
constexpr int kCorePictureWidth = 256;
constexpr int32_t kPpuWritesMax = 65536;
constexpr int kDmaEventsMax = 4096;

// The null test has to come first because strchr and strstr need a string. Two dots are refused
// anywhere in the name: "a..b" fails while "a.b" passes.
bool name_ok(const char* name) {
  return name != nullptr && name[0] != '\0' && strchr(name, '/') == nullptr && strstr(name, "..") == nullptr;
}

// One file of the dump written whole; false when it could not be.
bool write_file(const char* folder, const char* name, const char* suffix, const void* data, size_t size) {
  FILE* file = state_dump_open(folder, name, suffix, "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(data, 1, size, file) == size;
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may fail to reach the disk only at this point.
  return fclose(file) == 0 && written;
}

// Sign-extends a 13-bit mode-7 register.
int signed13(uint16_t value) { return static_cast<int>(static_cast<int16_t>(value << 3)) >> 3; }

const char* write_source(uint8_t code) {
  static const char* const kSources[] = {"cpu", "dma", "hdma", "replay"};
  // The table order is the numbering: code 2 gives "hdma", and 4 or more gives "?" instead of
  // reading past the table.
  return code < 4 ? kSources[code] : "?";
}

void write_ppu_writes(const char* folder, const char* name, uint32_t frame) {
  std::vector<PpuWriteLogEntry> entries(kPpuWritesMax);
  uint8_t truncated = 0;
  const int32_t count = ppu_write_log_collect(frame, entries.data(), kPpuWritesMax, &truncated);
  FILE* file = state_dump_open(folder, name, ".ppuw.tsv", "w");
  if (file == nullptr) return;
  fprintf(file, "# frame\tline\taddr\tvalue\tsource%s\n", truncated ? "\t(ring evicted part of this frame)" : "");
  for (int32_t i = 0; i < count; i++) {
    const PpuWriteLogEntry& entry = entries[static_cast<size_t>(i)];
    fprintf(file, "%u\t%d\t%04X\t%02X\t%s\n", static_cast<unsigned>(entry.frame), entry.line, entry.address,
            entry.value, write_source(entry.source));
  }
  fclose(file);
}

void write_dma_events(const char* folder, const char* name, uint32_t frame) {
  std::vector<DmaLogEvent> events(kDmaEventsMax);
  uint8_t evicted = 0;
  const int count = dma_log_collect(frame, events.data(), kDmaEventsMax, &evicted);
  FILE* file = state_dump_open(folder, name, ".dma.tsv", "w");
  if (file == nullptr) return;
  fprintf(file, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n",
          evicted ? "\t(ring evicted part of this frame)" : "");
  for (int i = 0; i < count; i++) {
    const DmaLogEvent& e = events[static_cast<size_t>(i)];
    // The dest column puts 21 before the register byte because the B bus sits at $2100-$21FF: 0x18
    // prints as 2118.
    fprintf(file, "%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", e.frame, e.line, e.raster ? "raster" : "cpu",
            e.channel, e.from_b ? "B2A" : "A2B", e.source_bank, e.source_address, e.b_register, e.destination, e.size);
  }
  fclose(file);
}

// The SuperFX's newest GO events; the clocks are -1 while a job still runs.
void write_gsu_events(const char* folder, const char* name) {
  std::vector<GsuGoEvent> events(kGsuGoRingSize);
  const uint32_t count = gsu_copy_go_events(events.data(), static_cast<int32_t>(kGsuGoRingSize));
  FILE* file = state_dump_open(folder, name, ".gsu.tsv", "w");
  if (file == nullptr) return;
  fputs("# start_master\tstop_master\tclocks\tpc24\n", file);
  for (uint32_t i = 0; i < count; i++) {
    const GsuGoEvent& e = events[i];
    // A start of 1000 and a stop of 1600 print 600 clocks; a stop of 0 prints -1 in place of a
    // meaningless difference.
    const long long clocks = e.stop_clock != 0 ? static_cast<long long>(e.stop_clock - e.go_clock) : -1;
    fprintf(file, "%llu\t%llu\t%lld\t%06X\n", static_cast<unsigned long long>(e.go_clock),
            static_cast<unsigned long long>(e.stop_clock), clocks, e.pc & 0xFFFFFFu);
  }
  fclose(file);
}

}  // namespace

FILE* state_dump_open(const char* folder, const char* name, const char* suffix, const char* mode) {
  char path[kStateDumpPathSize];
  const char* base = folder != nullptr ? folder : "";
  // snprintf returns the length the whole path needs, even when it had to cut it. With the
  // terminating zero, 1023 characters still fit; 1024 or more are refused before fopen.
  const int length = snprintf(path, sizeof path, "%s%s%s%s", base, base[0] != '\0' ? "/" : "", name, suffix);
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
    fprintf(stderr, "state_dump: the path of '%s%s' does not fit %zu characters\n", name, suffix, sizeof path - 1);
    return nullptr;
  }
  FILE* file = fopen(path, mode);
  if (file == nullptr) fprintf(stderr, "state_dump: cannot open '%s'\n", path);
  return file;
}

int state_dump_framebuffer(const char* folder, const char* name, const uint32_t* pixels, size_t pitch, int offset,
                           int height) {
  const auto* source = reinterpret_cast<const uint8_t*>(pixels);
  // The height must be positive here, as state_dump checks: the cast would turn a negative one
  // into a huge size.
  std::vector<uint8_t> bgrx(static_cast<size_t>(height) * kCorePictureWidth * 4);
  // BMP rows take a multiple of 4 bytes. 256 * 3 = 768 already is one, so no padding is written;
  // another width could need it.
  constexpr size_t kBmpRow = kCorePictureWidth * 3;
  std::vector<uint8_t> bmp(kBmpHeaderBytes + kBmpRow * static_cast<size_t>(height));
  for (int y = 0; y < height; y++) {
    // The pitch counts bytes but the offset counts 4-byte pixels: with pitch 2048 and offset 8,
    // row 2 begins at byte 4096 + 32 = 4128.
    const uint8_t* row = source + static_cast<size_t>(y) * pitch + static_cast<size_t>(offset) * 4;
    memcpy(&bgrx[static_cast<size_t>(y) * kCorePictureWidth * 4], row, kCorePictureWidth * 4);
    // The 24-bit picture is stored bottom row first.
    uint8_t* out = &bmp[kBmpHeaderBytes + kBmpRow * static_cast<size_t>(height - 1 - y)];
    for (int x = 0; x < kCorePictureWidth; x++) {
      // BMP stores blue, green, red, the order the source bytes already have, so only the fourth
      // byte is left out.
      out[x * 3 + 0] = row[x * 4 + 0];
      out[x * 3 + 1] = row[x * 4 + 1];
      out[x * 3 + 2] = row[x * 4 + 2];
    }
  }
  bmp_header(bmp.data(), kCorePictureWidth, height, 24, kBmpRow);
  // Both results are stored before they are combined, so a failed raw file does not keep the BMP
  // from being tried.
  const bool raw = write_file(folder, name, ".fb.bgrx", bgrx.data(), bgrx.size());
  const bool picture = write_file(folder, name, ".fb.bmp", bmp.data(), bmp.size());
  return raw && picture ? 0 : -1;
}

void state_dump_regs(const char* folder, const char* name, uint32_t frame) {
  FILE* file = state_dump_open(folder, name, ".regs.json", "w");
  if (file == nullptr) return;
  const PpuState* ppu = g_ppu;
  if (ppu == nullptr) {
    fclose(file);
    return;
  }
  const PpuRegisters& r = ppu->regs;
  fprintf(file, "{\n  \"frame\": %u,\n", frame);
  fprintf(file, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp, r.obsel, r.bgmode,
          r.mosaic);
  fprintf(file, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3],
          r.char_bases);
  fprintf(file, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.bg_hofs[0], r.bg_hofs[1],
          r.bg_hofs[2], r.bg_hofs[3], r.bg_vofs[0], r.bg_vofs[1], r.bg_vofs[2], r.bg_vofs[3]);
  // The last four values are 13 bits wide, so signed13 moves bit 12 up to the sign bit and shifts
  // back: 0x1FFF prints -1 and 0x1000 prints -4096.
  fprintf(file, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", r.m7sel, r.setini,
          r.m7a, r.m7b, r.m7c, r.m7d, signed13(r.m7x), signed13(r.m7y), signed13(r.m7hofs), signed13(r.m7vofs));
  fprintf(file, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.fixed_color, r.window_selects,
          r.window_logic);
  fprintf(file, "  \"window\": [%u, %u, %u, %u],\n", r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
  fprintf(file, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
  fprintf(file, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
  fprintf(file, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_last_hdmaen);
  // Without DMA state the array stays empty, but its brackets are still written, which keeps the
  // JSON well formed.
  if (g_dma != nullptr) {
    for (int channel = 0; channel < kDmaChannels; channel++) {
      const DmaChannel& c = g_dma->channels[channel];
      // JSON allows no comma after the last element, so the final channel gets none. hdmaActive is
      // 1 only while the channel is enabled and has not terminated.
      fprintf(file,
              "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, \"aAdr\": "
              "%u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
              channel, c.mode, c.indirect, c.from_b_bus, c.b_address, c.a_bank, c.a_address, c.indirect_bank,
              c.byte_count, c.hdma_enabled && !c.hdma_terminated ? 1 : 0, channel < kDmaChannels - 1 ? "," : "");
    }
  }
  fprintf(file, "  ]\n}\n");
  fclose(file);
}

int dma_log_collect(uint32_t, DmaLogEvent*, int, uint8_t* evicted) {
  if (evicted != nullptr) *evicted = 0;
  return 0;
}

int state_dump(const char* folder, const char* name, const uint32_t* pixels, size_t pitch, int offset, int height,
               uint32_t frame) {
  if (!name_ok(name)) {
    fprintf(stderr, "state_dump: '%s' is not a file name (no \"/\" or \"..\"); nothing written\n",
            name != nullptr ? name : "");
    return -1;
  }
  // Results are joined with &=, which still makes the later calls after a failure; && would skip
  // the remaining files.
  bool complete = true;
  if (pixels != nullptr && height > 0) {
    complete &= state_dump_framebuffer(folder, name, pixels, pitch, offset, height) == 0;
  }
  complete &= write_file(folder, name, ".wram.bin", g_wram, kWramSize);
  if (const PpuState* ppu = g_ppu) {
    std::vector<uint8_t> bytes(65536);
    put_words_le(bytes.data(), ppu->vram, 32768);
    complete &= write_file(folder, name, ".vram.bin", bytes.data(), bytes.size());
    // assign also shrinks the buffer, which matters because bytes.size() sets the file length: 256
    // words make 512 bytes.
    bytes.assign(512, 0);
    put_words_le(bytes.data(), ppu->cgram, 256);
    complete &= write_file(folder, name, ".cgram.bin", bytes.data(), bytes.size());
    // The 256 OAM words fill bytes 0-511 and the 32 bytes of oam_high follow at 512, 544 in all.
    bytes.assign(544, 0);
    put_words_le(bytes.data(), ppu->oam, 256);
    memcpy(&bytes[512], ppu->oam_high, 32);
    complete &= write_file(folder, name, ".oam.bin", bytes.data(), bytes.size());
  }
  const bool has_sram = g_sram != nullptr && g_sram_size > 0;
  if (has_sram) complete &= write_file(folder, name, ".sram.bin", g_sram, static_cast<size_t>(g_sram_size));
  state_dump_regs(folder, name, frame);
  write_ppu_writes(folder, name, frame);
  write_dma_events(folder, name, frame);
  if (g_snes != nullptr && cart_chip_present(g_snes->cart, kCartChipSuperFx) != nullptr) write_gsu_events(folder, name);
  if (FILE* file = state_dump_open(folder, name, ".info.json", "w")) {
    // A height of 0 tells the reader that no picture was dumped, and an SRAM size of 0 that there
    // is no .sram.bin.
    fprintf(file,
            "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
            "\"brindle\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": "
            "%u}\n",
            frame, pixels != nullptr && height > 0 ? height : 0, g_ppu_layer_mask,
            has_sram ? static_cast<unsigned>(g_sram_size) : 0u, static_cast<unsigned long long>(g_cpu.master_clock),
            g_snes != nullptr ? g_snes->scanline : 0u, g_snes != nullptr ? g_snes->h_pos : 0u);
    fclose(file);
  }
  return complete ? 0 : -1;
}
