#include "engine/image/CrJpeg.h"

// <cstdio> must come before jpeglib.h, which uses FILE without including it, and jpeglib.h
// before jerror.h.
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrQFile.h"
#include "engine/image/CrImage.h"
#include "platform/SafeFileReplace.h"

// libjpeg reports errors by calling the error manager's exit, which must not return. The
// exit here long-jumps back to the function that started the codec. That function and every
// function the jump leaves hold no objects with destructors: all state of one read or write
// lives in a plain job record owned by the caller of the jumping function, so nothing of it
// is lost or left indeterminate by the jump, and the caller frees it with plain calls.

namespace {

// libjpeg's standard error manager followed by the jump back into the reader or writer.
struct CrJpegErrorRecord {
  jpeg_error_mgr pub;  // first, so that the codec's error pointer is this record's address
  std::jmp_buf jump;
  void (*standardEmit)(j_common_ptr cinfo, int level);
};

[[noreturn]] void CrJpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<CrJpegErrorRecord*>(cinfo->err)->jump, 1);
}

// libjpeg only warns about data that ends early or does not decode and then makes up the
// missing part of the picture; such a file is damaged input and is refused like one.
bool IsDamageWarning(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_EXTRANEOUS_DATA:  // data left over where a marker belongs: the header does not fit the data
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: return true;
    default: return false;
  }
}

void CrJpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0 && IsDamageWarning(cinfo->err->msg_code)) CrJpegErrorExit(cinfo);
  reinterpret_cast<CrJpegErrorRecord*>(cinfo->err)->standardEmit(cinfo, level);
}

void InstallErrorRecord(CrJpegErrorRecord* record, bool damageIsFatal) {
  jpeg_std_error(&record->pub);
  record->pub.error_exit = CrJpegErrorExit;
  record->standardEmit = record->pub.emit_message;
  if (damageIsFatal) record->pub.emit_message = CrJpegEmitMessage;
}

int32_t FailureOf(const CrJpegErrorRecord& record) {
  if (record.pub.msg_code == JERR_OUT_OF_MEMORY) return kCrJpegNoMemory;
  // The codec would need more working memory than it is given (kCrJpegMaxCodecMemory).
  if (record.pub.msg_code == JERR_NO_BACKING_STORE) return kCrJpegTooLarge;
  return record.pub.msg_code;
}

// The output module: takes the decoded scanlines, which arrive top row first, and gathers
// them bottom-up into the RGBA block. A texture that will be kept smaller than the decoded
// rows is averaged down to the kept size as the rows arrive: every pixel of the block is the
// mean of the decoded pixels that fall into it, so no block larger than the kept picture is
// ever taken.
struct CrJpegMemDest {
  JSAMPARRAY buffer;  // scanlines from jpeg_read_scanlines, in the codec's image pool
  JDIMENSION bufferHeight;
  int32_t components;   // of a decoded pixel: 1 grey, 3 RGB
  int32_t sourceWidth;  // the decoded rows
  int32_t sourceHeight;
  int32_t width;  // the block: the decoded size, or less when fitted
  int32_t height;
  uint8_t* block;   // width x height x 4 bytes; freed by the reader unless handed over
  int32_t nextRow;  // decoded rows, counted from the top, taken so far
  // Only while averaging down (all in the codec's image pool):
  int32_t* columnOf;      // the block column of each decoded column
  uint32_t* columnCount;  // decoded columns per block column
  uint64_t* sums;         // width x 3 channel sums of the block row being gathered
  int32_t sumRow;         // that block row, counted from the top
  uint32_t sumRows;       // decoded rows in the sums
};

uint8_t* BlockRow(CrJpegMemDest* dest, int32_t rowFromTop) {
  return dest->block + static_cast<std::size_t>(dest->height - 1 - rowFromTop) * dest->width * 4;
}

uint8_t Channel(const CrJpegMemDest* dest, const JSAMPLE* in, int32_t x, int k) {
  return dest->components == 1 ? in[x] : in[x * 3 + k];
}

void FlushSums(CrJpegMemDest* dest) {
  if (dest->sumRows == 0) return;
  uint8_t* out = BlockRow(dest, dest->sumRow);
  for (int32_t x = 0; x < dest->width; ++x, out += 4) {
    const uint64_t n = uint64_t{dest->columnCount[x]} * dest->sumRows;
    for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>((dest->sums[x * 3 + k] + n / 2) / n);
    out[3] = 255;
  }
  std::fill(dest->sums, dest->sums + static_cast<std::size_t>(dest->width) * 3, uint64_t{0});
  dest->sumRows = 0;
}

void PutPixelRows(CrJpegMemDest* dest, JDIMENSION rows) {
  for (JDIMENSION r = 0; r < rows && dest->nextRow < dest->sourceHeight; ++r, ++dest->nextRow) {
    const JSAMPLE* in = dest->buffer[r];
    if (!dest->sums) {
      uint8_t* out = BlockRow(dest, dest->nextRow);
      for (int32_t x = 0; x < dest->width; ++x, out += 4) {
        for (int k = 0; k < 3; ++k) out[k] = Channel(dest, in, x, k);
        out[3] = 255;
      }
      continue;
    }
    const int32_t row = static_cast<int32_t>(int64_t{dest->nextRow} * dest->height / dest->sourceHeight);
    if (row != dest->sumRow) FlushSums(dest);
    dest->sumRow = row;
    for (int32_t x = 0; x < dest->sourceWidth; ++x) {
      uint64_t* sum = dest->sums + static_cast<std::size_t>(dest->columnOf[x]) * 3;
      for (int k = 0; k < 3; ++k) sum[k] += Channel(dest, in, x, k);
    }
    ++dest->sumRows;
  }
  if (dest->sums && dest->nextRow == dest->sourceHeight) FlushSums(dest);
}

// Asks the codec to decode at 1/2, 1/4 or 1/8 of the declared size while that still gives
// at least keepW x keepH pixels, so that the rows are averaged down as little as possible.
void ChooseScale(j_decompress_ptr cinfo, int32_t keepW, int32_t keepH) {
  const auto scaled = [](JDIMENSION side, unsigned denom) { return (int64_t{side} + denom - 1) / denom; };
  unsigned denom = 8;
  while (denom > 1 && (scaled(cinfo->image_width, denom) < keepW || scaled(cinfo->image_height, denom) < keepH))
    denom /= 2;
  cinfo->scale_num = 1;
  cinfo->scale_denom = denom;
  jpeg_calc_output_dimensions(cinfo);
  if (denom > 1 &&
      (cinfo->output_width < static_cast<JDIMENSION>(keepW) || cinfo->output_height < static_cast<JDIMENSION>(keepH))) {
    cinfo->scale_denom = 1;
    jpeg_calc_output_dimensions(cinfo);
  }
}

// Makes the output module for a decompressor whose header has been read: picks the row
// copier for the output colour space, fixes the output size and takes the pixel block.
// With `fit`, the block is no larger than the texture size the picture will be kept at;
// with maxPixels above 0, it holds no more pixels than that, in the picture's proportions.
// Returns kCrJpegOk or why not; colour spaces other than grey and RGB leave through the
// error exit with kCrJpegErrColourSpace.
int32_t CrJpegMemDestInit(j_decompress_ptr cinfo, CrJpegMemDest* dest, bool fit, int64_t maxPixels) {
  // A header may claim up to 65500 x 65500 pixels in a file of a hundred bytes; sides
  // beyond the bound are refused before anything is taken or decoded.
  if (cinfo->image_width > static_cast<JDIMENSION>(kCrJpegMaxSide) ||
      cinfo->image_height > static_cast<JDIMENSION>(kCrJpegMaxSide))
    return kCrJpegTooLarge;
  int32_t keepW = 0, keepH = 0;
  if (fit) {
    CrImage::TextureSize(static_cast<int32_t>(cinfo->image_width), static_cast<int32_t>(cinfo->image_height), &keepW,
                         &keepH);
    ChooseScale(cinfo, keepW, keepH);
  } else if (maxPixels > 0 && int64_t{cinfo->image_width} * cinfo->image_height > maxPixels) {
    const double ratio =
        std::sqrt(static_cast<double>(maxPixels) / (static_cast<double>(cinfo->image_width) * cinfo->image_height));
    keepW = std::max(1, static_cast<int32_t>(cinfo->image_width * ratio));
    keepH = std::max(1, static_cast<int32_t>(cinfo->image_height * ratio));
    ChooseScale(cinfo, keepW, keepH);
    fit = true;
  } else {
    jpeg_calc_output_dimensions(cinfo);
  }
  if (cinfo->out_color_space == JCS_GRAYSCALE && cinfo->output_components == 1) {
    dest->components = 1;
  } else if (cinfo->out_color_space == JCS_RGB && cinfo->output_components == 3 && !cinfo->quantize_colors) {
    dest->components = 3;
  } else {
    cinfo->err->msg_code = kCrJpegErrColourSpace;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }

  dest->sourceWidth = static_cast<int32_t>(cinfo->output_width);
  dest->sourceHeight = static_cast<int32_t>(cinfo->output_height);
  dest->width = fit ? std::min(keepW, dest->sourceWidth) : dest->sourceWidth;
  dest->height = fit ? std::min(keepH, dest->sourceHeight) : dest->sourceHeight;
  std::size_t bytes = 0;
  if (!CrImage::PixelBytes(dest->width, dest->height, &bytes)) return kCrJpegTooLarge;
  dest->block = static_cast<uint8_t*>(CrAlloc(bytes));
  if (!dest->block) return kCrJpegNoMemory;
  dest->nextRow = 0;

  const j_common_ptr common = reinterpret_cast<j_common_ptr>(cinfo);
  if (dest->width != dest->sourceWidth || dest->height != dest->sourceHeight) {
    dest->columnOf = static_cast<int32_t*>(
        (*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, sizeof(int32_t) * static_cast<std::size_t>(dest->sourceWidth)));
    dest->columnCount = static_cast<uint32_t*>(
        (*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, sizeof(uint32_t) * static_cast<std::size_t>(dest->width)));
    dest->sums = static_cast<uint64_t*>(
        (*cinfo->mem->alloc_large)(common, JPOOL_IMAGE, sizeof(uint64_t) * 3 * static_cast<std::size_t>(dest->width)));
    std::fill(dest->columnCount, dest->columnCount + dest->width, 0u);
    std::fill(dest->sums, dest->sums + static_cast<std::size_t>(dest->width) * 3, uint64_t{0});
    for (int32_t x = 0; x < dest->sourceWidth; ++x) {
      dest->columnOf[x] = static_cast<int32_t>(int64_t{x} * dest->width / dest->sourceWidth);
      ++dest->columnCount[dest->columnOf[x]];
    }
    dest->sumRow = 0;
    dest->sumRows = 0;
  }

  dest->bufferHeight = 1;
  dest->buffer = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, cinfo->output_width * cinfo->output_components,
                                             dest->bufferHeight);
  return kCrJpegOk;
}

// Hands the finished block over; null when not every row arrived.
uint8_t* CrJpegMemFinish(CrJpegMemDest* dest) {
  if (dest->nextRow != dest->sourceHeight) return nullptr;
  return std::exchange(dest->block, nullptr);
}

struct CrJpegReadJob {
  CrJpegErrorRecord error;
  jpeg_decompress_struct cinfo;  // zeroed, so destroying it is safe at any point
  std::FILE* file;
  CrJpegMemDest dest;
  bool fit;           // keep the picture no larger than its texture size
  int64_t maxPixels;  // above 0: keep no more pixels than this
  int32_t failure;
};

// Runs the decompressor over job->file; on false job->failure says why. The caller destroys
// the decompressor, closes the file and frees job->dest.block whatever the outcome.
bool DecodeJpeg(CrJpegReadJob* job) {
  InstallErrorRecord(&job->error, true);
  job->cinfo.err = &job->error.pub;
  if (setjmp(job->error.jump)) {
    job->failure = FailureOf(job->error);
    return false;
  }
  jpeg_create_decompress(&job->cinfo);
  // Beyond it a picture that keeps whole-picture buffers (progressive or multi-scan) is
  // refused instead of taken.
  job->cinfo.mem->max_memory_to_use = kCrJpegMaxCodecMemory;
  jpeg_stdio_src(&job->cinfo, job->file);
  jpeg_read_header(&job->cinfo, TRUE);
  job->failure = CrJpegMemDestInit(&job->cinfo, &job->dest, job->fit, job->maxPixels);
  if (job->failure != kCrJpegOk) return false;

  jpeg_start_decompress(&job->cinfo);
  while (job->cinfo.output_scanline < job->cinfo.output_height) {
    const JDIMENSION rows = jpeg_read_scanlines(&job->cinfo, job->dest.buffer, job->dest.bufferHeight);
    // A file source never suspends; no progress can only mean the data ran out.
    if (rows == 0) {
      job->failure = JWRN_JPEG_EOF;
      return false;
    }
    PutPixelRows(&job->dest, rows);
  }
  jpeg_finish_decompress(&job->cinfo);
  return true;
}

struct CrJpegWriteJob {
  CrJpegErrorRecord error;
  jpeg_compress_struct cinfo;  // zeroed, so destroying it is safe at any point
  std::FILE* file;
  int32_t failure;
};

bool EncodeJpeg(CrJpegWriteJob* job, int32_t width, int32_t height, const uint8_t* rgb, int32_t quality) {
  InstallErrorRecord(&job->error, false);
  job->cinfo.err = &job->error.pub;
  if (setjmp(job->error.jump)) {
    job->failure = FailureOf(job->error);
    return false;
  }
  jpeg_create_compress(&job->cinfo);
  jpeg_stdio_dest(&job->cinfo, job->file);
  job->cinfo.image_width = static_cast<JDIMENSION>(width);
  job->cinfo.image_height = static_cast<JDIMENSION>(height);
  job->cinfo.input_components = 3;
  job->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&job->cinfo);
  jpeg_set_quality(&job->cinfo, quality, TRUE);
  jpeg_start_compress(&job->cinfo, TRUE);

  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (job->cinfo.next_scanline < job->cinfo.image_height) {
    // libjpeg only reads the rows it is given; its row type is not const.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + stride * job->cinfo.next_scanline);
    if (jpeg_write_scanlines(&job->cinfo, &row, 1) != 1) {
      job->failure = JERR_FILE_WRITE;
      return false;
    }
  }
  jpeg_finish_compress(&job->cinfo);
  return true;
}

void SetFailure(int32_t* failure, int32_t code) {
  if (failure) *failure = code;
}

// Opens path for reading when it is a regular file: a document may name any path as its
// background picture, and a named pipe or a device would block the decoder's reads.
std::FILE* OpenRegularFile(const char* path) {
  const int fd = CrOpenRegularFileForRead(path);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

// Reads a JPEG file; with `fit` no larger than its texture size, the declared size out.
bool ReadJpeg(const char* path, bool fit, int32_t* width, int32_t* height, uint8_t** pixels, int32_t* declaredWidth,
              int32_t* declaredHeight, int32_t* failure, int64_t maxPixels = 0) {
  std::FILE* file = path ? OpenRegularFile(path) : nullptr;
  if (!file) {
    std::fprintf(stderr, "can't open %s\n", path ? path : "(null)");
    SetFailure(failure, kCrJpegCannotOpen);
    return false;
  }

  CrJpegReadJob job{};
  job.file = file;
  job.fit = fit;
  job.maxPixels = maxPixels;
  const bool decoded = DecodeJpeg(&job);
  const int32_t declaredW = static_cast<int32_t>(job.cinfo.image_width);
  const int32_t declaredH = static_cast<int32_t>(job.cinfo.image_height);
  uint8_t* block = decoded ? CrJpegMemFinish(&job.dest) : nullptr;
  if (decoded && !block) job.failure = JWRN_JPEG_EOF;
  jpeg_destroy_decompress(&job.cinfo);
  std::fclose(file);
  CrFree(job.dest.block);

  if (!block) {
    if (job.failure == kCrJpegNoMemory) CrSetNoMemory();
    SetFailure(failure, job.failure);
    return false;
  }
  *width = job.dest.width;
  *height = job.dest.height;
  *pixels = block;
  if (declaredWidth) *declaredWidth = declaredW;
  if (declaredHeight) *declaredHeight = declaredH;
  SetFailure(failure, kCrJpegOk);
  return true;
}

}  // namespace

bool CrReadJpegFile(const char* path, int32_t* width, int32_t* height, uint8_t** pixels, int32_t* failure) {
  return ReadJpeg(path, false, width, height, pixels, nullptr, nullptr, failure);
}

bool CrReadJpegTexture(const char* path, int32_t* width, int32_t* height, uint8_t** pixels, int32_t* declaredWidth,
                       int32_t* declaredHeight, int32_t* failure) {
  return ReadJpeg(path, true, width, height, pixels, declaredWidth, declaredHeight, failure);
}

bool CrReadJpegImage(const char* path, CrImage* image, int32_t* failure) {
  return CrReadJpegImageWithin(path, image, 0, nullptr, nullptr, failure);
}

bool CrReadJpegImageWithin(const char* path, CrImage* image, int64_t maxPixels, int32_t* declaredWidth,
                           int32_t* declaredHeight, int32_t* failure) {
  int32_t width = 0, height = 0;
  uint8_t* pixels = nullptr;
  if (!ReadJpeg(path, false, &width, &height, &pixels, declaredWidth, declaredHeight, failure, maxPixels)) return false;

  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(pixels + rowBytes * top, pixels + rowBytes * (top + 1), pixels + rowBytes * bottom);

  image->FreePixels();
  image->pixels = pixels;
  image->width = width;
  image->height = height;
  return true;
}

bool CrWriteJpegFile(const char* path, int32_t width, int32_t height, const uint8_t* rgb, int32_t quality,
                     int32_t* failure) {
  if (!path || !rgb || width < 1 || height < 1) {
    SetFailure(failure, kCrJpegBadArgument);
    return false;
  }
  // The picture goes to a new file that takes the path's place only when it is whole
  // (platform/SafeFileReplace.h); the caller reads errno for the cause of a failure.
  platform::SafeFileReplace save;
  const int fd = save.Begin(path);
  const int stream = fd < 0 ? -1 : ::dup(fd);
  std::FILE* file = stream < 0 ? nullptr : ::fdopen(stream, "wb");
  if (!file) {
    const int error = fd < 0 ? save.OsError() : errno;
    if (stream >= 0) ::close(stream);
    save.Abort();
    std::fprintf(stderr, "can't open %s\n", path);
    SetFailure(failure, kCrJpegCannotOpen);
    errno = error;
    return false;
  }

  CrJpegWriteJob job{};
  job.file = file;
  bool written = EncodeJpeg(&job, width, height, rgb, quality);
  int error = written ? 0 : errno;
  jpeg_destroy_compress(&job.cinfo);
  // The codec flushed its output; a failure to close still loses the file's end.
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
    job.failure = JERR_FILE_WRITE;
  }
  if (written && !save.Commit()) {
    written = false;
    error = save.OsError();
    job.failure = JERR_FILE_WRITE;
  }

  if (!written) {
    save.Abort();
    if (job.failure == kCrJpegNoMemory) CrSetNoMemory();
    SetFailure(failure, job.failure);
    errno = error;
    return false;
  }
  SetFailure(failure, kCrJpegOk);
  return true;
}
