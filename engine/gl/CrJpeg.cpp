#include "engine/gl/CrJpeg.h"

// <cstdio> must come before jpeglib.h, which uses FILE without including it, and jpeglib.h
// before jerror.h.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <utility>

#include "engine/base/CrAlloc.h"
#include "engine/gl/CrImage.h"
#include "engine/base/CrError.h"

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
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
      return true;
    default:
      return false;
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
  return record.pub.msg_code == JERR_OUT_OF_MEMORY ? kCrJpegNoMemory : record.pub.msg_code;
}

// The output module: takes the decoded scanlines, which arrive top row first, and gathers
// them bottom-up into the RGBA block.
struct CrJpegMemDest;
using CrJpegPutRows = void (*)(CrJpegMemDest* dest, JDIMENSION rows);

struct CrJpegMemDest {
  CrJpegPutRows putPixelRows;
  JSAMPARRAY buffer;  // scanlines from jpeg_read_scanlines, in the codec's image pool
  JDIMENSION bufferHeight;
  int32_t width;
  int32_t height;
  uint8_t* block;   // width x height x 4 bytes; freed by the reader unless handed over
  int32_t nextRow;  // picture rows, counted from the top, stored so far
};

uint8_t* TargetRow(CrJpegMemDest* dest) {
  const int32_t row = dest->height - 1 - dest->nextRow;
  return dest->block + static_cast<std::size_t>(row) * dest->width * 4;
}

void PutRgbRows(CrJpegMemDest* dest, JDIMENSION rows) {
  for (JDIMENSION r = 0; r < rows && dest->nextRow < dest->height; ++r, ++dest->nextRow) {
    const JSAMPLE* in = dest->buffer[r];
    uint8_t* out = TargetRow(dest);
    for (int32_t x = 0; x < dest->width; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 255;
    }
  }
}

void PutGreyRows(CrJpegMemDest* dest, JDIMENSION rows) {
  for (JDIMENSION r = 0; r < rows && dest->nextRow < dest->height; ++r, ++dest->nextRow) {
    const JSAMPLE* in = dest->buffer[r];
    uint8_t* out = TargetRow(dest);
    for (int32_t x = 0; x < dest->width; ++x, ++in, out += 4) {
      out[0] = out[1] = out[2] = *in;
      out[3] = 255;
    }
  }
}

// Makes the output module for a decompressor whose header has been read: picks the row
// copier for the output colour space, fixes the output size and takes the pixel block.
// Returns kCrJpegOk or why not; colour spaces other than grey and RGB leave through the
// error exit with kCrJpegErrColourSpace.
int32_t CrJpegMemDestInit(j_decompress_ptr cinfo, CrJpegMemDest* dest) {
  jpeg_calc_output_dimensions(cinfo);
  if (cinfo->out_color_space == JCS_GRAYSCALE && cinfo->output_components == 1) {
    dest->putPixelRows = PutGreyRows;
  } else if (cinfo->out_color_space == JCS_RGB && cinfo->output_components == 3 && !cinfo->quantize_colors) {
    dest->putPixelRows = PutRgbRows;
  } else {
    cinfo->err->msg_code = kCrJpegErrColourSpace;
    (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
  }

  // A header may claim up to 65500 x 65500 pixels; a block that large is refused before
  // anything is taken or decoded.
  std::size_t bytes = 0;
  if (cinfo->output_width > INT32_MAX || cinfo->output_height > INT32_MAX ||
      !CrImage::PixelBytes(static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height),
                           &bytes))
    return kCrJpegTooLarge;
  dest->width = static_cast<int32_t>(cinfo->output_width);
  dest->height = static_cast<int32_t>(cinfo->output_height);
  dest->block = static_cast<uint8_t*>(CrAlloc(bytes));
  if (!dest->block) return kCrJpegNoMemory;
  dest->nextRow = 0;

  dest->bufferHeight = 1;
  dest->buffer = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                             cinfo->output_width * cinfo->output_components, dest->bufferHeight);
  return kCrJpegOk;
}

// Hands the finished block over; null when not every row arrived.
uint8_t* CrJpegMemFinish(CrJpegMemDest* dest) {
  if (dest->nextRow != dest->height) return nullptr;
  return std::exchange(dest->block, nullptr);
}

struct CrJpegReadJob {
  CrJpegErrorRecord error;
  jpeg_decompress_struct cinfo;  // zeroed, so destroying it is safe at any point
  std::FILE* file;
  CrJpegMemDest dest;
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
  jpeg_stdio_src(&job->cinfo, job->file);
  jpeg_read_header(&job->cinfo, TRUE);
  job->failure = CrJpegMemDestInit(&job->cinfo, &job->dest);
  if (job->failure != kCrJpegOk) return false;

  jpeg_start_decompress(&job->cinfo);
  while (job->cinfo.output_scanline < job->cinfo.output_height) {
    const JDIMENSION rows = jpeg_read_scanlines(&job->cinfo, job->dest.buffer, job->dest.bufferHeight);
    // A file source never suspends; no progress can only mean the data ran out.
    if (rows == 0) {
      job->failure = JWRN_JPEG_EOF;
      return false;
    }
    job->dest.putPixelRows(&job->dest, rows);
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

}  // namespace

bool CrReadJpegFile(const char* path, int32_t* width, int32_t* height, uint8_t** pixels, int32_t* failure) {
  std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) {
    std::fprintf(stderr, "can't open %s\n", path ? path : "(null)");
    SetFailure(failure, kCrJpegCannotOpen);
    return false;
  }

  CrJpegReadJob job{};
  job.file = file;
  const bool decoded = DecodeJpeg(&job);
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
  SetFailure(failure, kCrJpegOk);
  return true;
}

bool CrReadJpegImage(const char* path, CrImage* image, int32_t* failure) {
  int32_t width = 0, height = 0;
  uint8_t* pixels = nullptr;
  if (!CrReadJpegFile(path, &width, &height, &pixels, failure)) return false;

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
  std::FILE* file = std::fopen(path, "wb");
  if (!file) {
    std::fprintf(stderr, "can't open %s\n", path);
    SetFailure(failure, kCrJpegCannotOpen);
    return false;
  }

  CrJpegWriteJob job{};
  job.file = file;
  bool written = EncodeJpeg(&job, width, height, rgb, quality);
  jpeg_destroy_compress(&job.cinfo);
  // The codec flushed its output; a failure to close still loses the file's end.
  if (std::fclose(file) != 0 && written) {
    written = false;
    job.failure = JERR_FILE_WRITE;
  }

  if (!written) {
    if (job.failure == kCrJpegNoMemory) CrSetNoMemory();
    SetFailure(failure, job.failure);
    return false;
  }
  SetFailure(failure, kCrJpegOk);
  return true;
}
