// The standard examples of the ONNX operator documentation for Gather,
// GatherElements and GatherND (integer stand-ins for the float data), as an
// outside check of the index arithmetic. GatherNDMoE agrees with GatherND on
// the examples without batch dims. Negative-index examples are left out:
// there the library's meaning differs.
#include <gtest/gtest.h>

#include "lurnn_test.h"
#include "records.h"

namespace {

const _NN_FMT kI8 = lt::fmt(0, 7, 1), kI32 = lt::fmt(0, 31, 1), kF32 = lt::fmt(0, 31, 1);

// Stored dims (W first) from a shape written outermost first.
using lt::store_dims;

TEST(OnnxExamples, Gather) {
  {
    // data [3, 2], indices [2, 2], axis 0: output [2, 2, 2]
    const int8_t data[] = {10, 12, 23, 34, 45, 57};
    const int32_t ind[] = {0, 1, 1, 2};
    lt::Guarded<int8_t> out(8);
    _NN_GATHER_PARM r{};
    r.in_addr = reinterpret_cast<uint64_t>(data);
    r.ind_addr = reinterpret_cast<uint64_t>(ind);
    r.out_addr = out.addr();
    store_dims(r.in_dim, {3, 2});
    store_dims(r.ind_dim, {2, 2});
    store_dims(r.out_dim, {2, 2, 2});
    r.in_line_stride = 2;
    r.out_line_stride = 2;
    r.out_ch_stride = 4;
    r.in_fmt = r.out_fmt = kI8;
    r.ind_fmt = kI32;
    r.axis = 0;
    ASSERT_EQ(lurnn_gather_process(&r), NN_OK);
    const int8_t want[] = {10, 12, 23, 34, 23, 34, 45, 57};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[size_t(i)], want[i]) << i;
  }
  {
    // data [3, 3], indices [1, 2], axis 1: output [3, 1, 2]
    const int8_t data[] = {10, 12, 19, 23, 34, 39, 45, 57, 59};
    const int32_t ind[] = {0, 2};
    lt::Guarded<int8_t> out(6);
    _NN_GATHER_PARM r{};
    r.in_addr = reinterpret_cast<uint64_t>(data);
    r.ind_addr = reinterpret_cast<uint64_t>(ind);
    r.out_addr = out.addr();
    store_dims(r.in_dim, {3, 3});
    store_dims(r.ind_dim, {1, 2});
    store_dims(r.out_dim, {3, 1, 2});
    r.in_line_stride = 3;
    r.out_line_stride = 2;
    r.out_ch_stride = 2;
    r.in_fmt = r.out_fmt = kI8;
    r.ind_fmt = kI32;
    r.axis = 1;
    ASSERT_EQ(lurnn_gather_process(&r), NN_OK);
    const int8_t want[] = {10, 19, 23, 39, 45, 59};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[size_t(i)], want[i]) << i;
  }
}

TEST(OnnxExamples, GatherElements) {
  struct {
    std::initializer_list<uint16_t> data_shape, ind_shape;
    std::vector<int8_t> data;
    std::vector<int32_t> ind;
    int8_t axis;
    std::vector<int8_t> want;
  } cases[] = {
      {{2, 2}, {2, 2}, {1, 2, 3, 4}, {0, 0, 1, 0}, 1, {1, 1, 4, 3}},
      {{3, 3}, {2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 2, 0, 2, 0, 0}, 0, {4, 8, 3, 7, 2, 3}},
  };
  for (const auto &c : cases) {
    lt::Guarded<int8_t> out(c.want.size());
    _NN_GATHERELEMENT_PARM r{};
    r.in_addr = reinterpret_cast<uint64_t>(c.data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(c.ind.data());
    r.out_addr = out.addr();
    store_dims(r.in_dim, c.data_shape);
    store_dims(r.ind_dim, c.ind_shape);
    r.in_line_stride = r.in_dim[0];
    r.ind_line_stride = uint32_t(4 * r.ind_dim[0]);
    r.in_fmt = r.out_fmt = kI8;
    r.ind_fmt = kI32;
    r.axis = c.axis;
    ASSERT_EQ(lurnn_gatherelement_process(&r), NN_OK);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out[i], c.want[i]) << i;
  }
}

struct NdCase {
  std::initializer_list<uint16_t> data_shape, ind_shape;
  std::vector<int8_t> data;
  std::vector<float> ind;
  uint32_t batch_dims;
  std::vector<int8_t> want;
};

const NdCase kNd[] = {
    {{2, 2}, {2, 2}, {0, 1, 2, 3}, {0, 0, 1, 1}, 0, {0, 3}},
    {{2, 2}, {2, 1}, {0, 1, 2, 3}, {1, 0}, 0, {2, 3, 0, 1}},
    {{2, 2, 2}, {2, 2}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 1, 0}, 0, {2, 3, 4, 5}},
    {{2, 2, 2}, {2, 1, 2}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 1, 0}, 0, {2, 3, 4, 5}},
    {{2, 2, 2}, {2, 1}, {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0}, 1, {2, 3, 4, 5}},
};

TEST(OnnxExamples, GatherND) {
  for (const NdCase &c : kNd) {
    lt::Guarded<int8_t> out(c.want.size());
    lt::Guarded<uint8_t> work(256);
    _NN_GATHERND_PARM r{};
    r.in_addr = reinterpret_cast<uint64_t>(c.data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(c.ind.data());
    r.out_addr = out.addr();
    r.work_addr = work.addr();
    store_dims(r.in_dim, c.data_shape);
    store_dims(r.ind_dim, c.ind_shape);
    r.out_dim[0] = uint16_t(c.want.size());
    r.in_fmt = r.out_fmt = kI8;
    r.ind_fmt = kF32;
    r.batch_dims = c.batch_dims;
    ASSERT_EQ(lurnn_gathernd_process(&r), NN_OK);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out[i], c.want[i]) << i;
    EXPECT_TRUE(out.intact() && work.intact());
  }
}

TEST(OnnxExamples, GatherNDMoEWithoutBatchDims) {
  for (const NdCase &c : kNd) {
    if (c.batch_dims != 0 || c.ind_shape.size() > 2) continue;
    std::vector<int32_t> ind(c.ind.begin(), c.ind.end());
    lt::Guarded<int8_t> out(c.want.size());
    _NN_GATHERNDMOE_PARM r{};
    r.in_addr = reinterpret_cast<uint64_t>(c.data.data());
    r.ind_addr = reinterpret_cast<uint64_t>(ind.data());
    r.out_addr = out.addr();
    store_dims(r.in_dim, c.data_shape);
    store_dims(r.ind_dim, c.ind_shape);
    r.in_fmt = r.out_fmt = kI8;
    r.ind_fmt = kI32;
    ASSERT_EQ(lurnn_gatherndmoe_process(&r), NN_OK);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(out[i], c.want[i]) << i;
  }
}

}  // namespace
