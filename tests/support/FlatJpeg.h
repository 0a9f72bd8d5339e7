#pragma once
// JPEG files of any declared size that cost next to nothing to make and to decode, for the
// tests of pictures that declare far more than they hold.
#include <cstdint>
#include <vector>

// A baseline grey JPEG whose every block is flat mid-grey (128), built byte by byte: the DC
// table holds the one code "0" for a difference of 0 and the AC table the one code "0" for
// end-of-block, so each 8 x 8 block costs two bits and an 8192 x 8192 picture 256 kB. With
// `dataBytes` not negative the entropy-coded data is cut after that many bytes and the end
// marker left out, as in a file cut short.
std::vector<uint8_t> FlatGreyJpeg(int width, int height, long dataBytes = -1);
