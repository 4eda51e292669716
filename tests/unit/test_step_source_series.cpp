// Point sources and sinks of the step: the three series advancing apart, several sources and a
// sink in one element (summed volume, inflow-weighted concentration and its share), a lone
// source with the plain interpolated values, the flows the element layers take, and the stops
// of the phase.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "fixtures/kernel_state.hpp"
#include "init/init_phases.hpp"
#include "runtime/text_series.hpp"
#include "runtime/units.hpp"
#include "state/grid_state.hpp"
#include "state/levels_state.hpp"
#include "state/run_state.hpp"
#include "state/settings.hpp"
#include "state/source_state.hpp"
#include "state/step_state.hpp"
#include "state/subdomain_state.hpp"
#include "step/step_phases.hpp"
#include "state_reset.hpp"
#include "test_support.hpp"

using namespace korvel;
using korvel::test::abort_message;
using korvel::test::TempDir;

namespace {

// Sources 1 and 2 and the sink in element 1, source 3 alone in element 2, source 4 alone in
// element 3; records 100 s apart.
const char* const kSourceSink = "4\n1\n1\n2\n3\n\n1\n1\n";
const char* const kVsource = "0 1 6 3 0\n100 3 6 5 0\n200 5 2 7 0\n300 5 2 7 0\n";
const char* const kMsource =
    "0 10 20 30 -99  1 -99 3 4\n100 10 20 30 -99  1 -99 3 4\n"
    "200 12 24 30 -99\n 1 2 3 4\n300 0 0 0 0 0 0 0 0\n";
const char* const kVsink = "0 -1\n100 -3\n200 -5\n300 -5\n";

class StepSources : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = param;
    korvel::test::install_serial_domain(
        korvel::test::rectangle_mesh(2, 1, korvel::test::MeshKind::triangles), 1);
    param.if_source = 1;
    param.ntracers = 2;
    param.dt = 50.0;
    run.time = 0.0;
    ASSERT_TRUE(open_unit(unit_nonfatal, "nonfatal_0000", OpenStatus::replace));
  }
  void start(const std::string& vsource = kVsource, const std::string& msource = kMsource,
             const std::string& vsink = kVsink) {
    dir_.write("source_sink.in", kSourceSink);
    dir_.write("vsource.th", vsource);
    dir_.write("msource.th", msource);
    dir_.write("vsink.th", vsink);
    init_sources();
    init_source_series();
    stp.vsource_elem.resize(dom.nea);
    stp.msource_elem.resize(param.ntracers, dom.nea);
    stp.msource_share.resize(param.ntracers, dom.nea);
    stp.source_layer_flow.resize(dom.nea);
    stp.source_valued_flow.resize(param.ntracers, dom.nea);
    stp.source_tracer_flow.resize(param.ntracers, dom.nea);
    lev.idry_e.resize(dom.nea);  // all wet
    stp.ramp_ss = 0.5;
  }
  void step_to(int it) {
    run.it = it;
    run.time = it * param.dt;
    step_source_series();
  }
  void TearDown() override {
    close_unit(unit_nonfatal);
    close_text_series();
    korvel::test::reset_model_state(saved_);
  }
  TempDir dir_;
  Settings saved_;
};

TEST_F(StepSources, SummedVolumeAndWeightedConcentration) {
  start();
  step_to(1);  // time 50: r = 0.5 in every file
  // Element 1: 0.5 * 2 + 0.5 * 6 from the sources, 0.5 * -2 from the sink.
  EXPECT_EQ(stp.vsource_elem(1), 1.0 + 3.0 - 1.0);
  EXPECT_EQ(stp.msource_elem(1, 1), (1.0 * 10.0 + 3.0 * 20.0) / 4.0);
  EXPECT_EQ(stp.msource_share(1, 1), 1.0);
  // Tracer 2 of source 2 has no value: only source 1 gives one, for a quarter of the inflow.
  EXPECT_EQ(stp.msource_elem(2, 1), 1.0);
  EXPECT_EQ(stp.msource_share(2, 1), 0.25);
  // Lone sources keep the interpolated values as they are.
  EXPECT_EQ(stp.vsource_elem(2), 0.5 * ((1.0 - 0.5) * 3.0 + 0.5 * 5.0));
  EXPECT_EQ(stp.msource_elem(1, 2), 30.0);
  EXPECT_EQ(stp.msource_share(1, 2), 1.0);
  EXPECT_EQ(stp.vsource_elem(3), 0.0);
  EXPECT_EQ(stp.msource_elem(1, 3), -99.0);
  EXPECT_EQ(stp.msource_share(1, 3), 0.0);
  EXPECT_EQ(stp.msource_elem(2, 3), 4.0);
  EXPECT_EQ(stp.msource_share(2, 3), 1.0);
  for (int ie = 4; ie <= dom.nea; ++ie) EXPECT_EQ(stp.vsource_elem(ie), 0.0);
}

TEST_F(StepSources, RecordsAdvancePastTheLaterTimeOnly) {
  start();
  step_to(2);  // time 100 = t2: nothing read, r = 1
  EXPECT_EQ(src_sink.ss_time(2, 1), 100.0);
  EXPECT_EQ(stp.vsource_elem(2), 0.5 * 5.0);
  step_to(3);  // time 150: each file reads its third record (continued over two lines)
  for (int f = 1; f <= 3; ++f) {
    EXPECT_EQ(src_sink.ss_time(1, f), 100.0);
    EXPECT_EQ(src_sink.ss_time(2, f), 200.0);
  }
  EXPECT_EQ(stp.vsource_elem(2), 0.5 * (0.5 * 5.0 + 0.5 * 7.0));
  EXPECT_EQ(stp.vsource_elem(1), 0.5 * 4.0 + 0.5 * 4.0 + 0.5 * -4.0);
  EXPECT_EQ(stp.msource_elem(2, 2), 3.0);
  // With equal inflows of sources 1 and 2: (11 + 22) / 2.
  EXPECT_EQ(stp.msource_elem(1, 1), (2.0 * 11.0 + 2.0 * 22.0) / 4.0);
  close_unit(unit_nonfatal);
  EXPECT_EQ(dir_.read("nonfatal_0000"), "");
}

TEST_F(StepSources, OffRecordTimeWarnsOncePerFile) {
  start("0 1 6 3 0\n100 3 6 5 0\n201 5 2 7 0\n299 5 2 7 0\n");
  for (int it = 1; it <= 5; ++it) step_to(it);
  close_unit(unit_nonfatal);
  const auto lines = korvel::test::lines_of(dir_.read("nonfatal_0000"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("vsource.th"), std::string::npos) << lines[0];
}

// The layers take the net source of an element where the elevation system puts its water: a
// part for each node of the element, spread over the wet elements around the node by area, so
// the flows add up to the sources; the tracers they carry add up to what the inflows carry. A
// dry element takes nothing and its neighbours take its part.
TEST_F(StepSources, LayersTakeTheSourcesWhereTheirNodesPutThem) {
  start();
  // Element 4 has no source but nodes of the source elements; none of its nodes lies in it
  // alone, so its neighbours can take all it would.
  for (const int dry : {0, 4}) {
    SCOPED_TRACE("dry element " + std::to_string(dry));
    lev.idry_e.fill(0);
    if (dry) lev.idry_e(dry) = 1;
    step_to(1);
    double total = 0.0, layers = 0.0;
    for (int e = 1; e <= dom.nea; ++e) total += stp.vsource_elem(e);
    for (int e = 1; e <= dom.nea; ++e) {
      // By hand: each node's part over the wet area of its ball.
      double want = 0.0;
      for (int j = 1; j <= dom.i34(e) && !lev.idry_e(e); ++j) {
        const int nd = dom.elnode(j, e);
        double part = 0.0, wet = 0.0;
        for (int m = 1; m <= dom.nne(nd); ++m) {
          const int b = dom.indel(m, nd);
          part += stp.vsource_elem(b) / dom.i34(b);
          if (!lev.idry_e(b)) wet += dom.area(b);
        }
        want += part * dom.area(e) / wet;
      }
      EXPECT_NEAR(stp.source_layer_flow(e), want, 1e-14 * std::fabs(total)) << "element " << e;
      layers += stp.source_layer_flow(e);
    }
    EXPECT_NEAR(layers, total, 1e-14 * std::fabs(total));
    if (dry) EXPECT_EQ(stp.source_layer_flow(dry), 0.0);
    else EXPECT_GT(stp.source_layer_flow(4), 0.0);
    for (int t = 1; t <= param.ntracers; ++t) {
      double carried = 0.0, valued = 0.0, got = 0.0, got_valued = 0.0;
      for (int e = 1; e <= dom.nea; ++e) {
        const double q = stp.vsource_elem(e), c = stp.msource_elem(t, e);
        if (q > 0.0 && c > -99.0) {
          valued += q * stp.msource_share(t, e);
          carried += q * stp.msource_share(t, e) * c;
        }
        got += stp.source_tracer_flow(t, e);
        got_valued += stp.source_valued_flow(t, e);
      }
      EXPECT_GT(valued, 0.0);
      EXPECT_NEAR(got_valued, valued, 1e-14 * valued) << "tracer " << t;
      EXPECT_NEAR(got, carried, 1e-14 * std::fabs(carried)) << "tracer " << t;
    }
  }
}

// A concentration of -99 in both held records stays exactly -99 at every interpolation ratio
// (0.02 to 0.4 here), so the source never brings that tracer in at -99.
TEST_F(StepSources, ValuelessConcentrationStaysValueless) {
  param.dt = 2.0;
  start();
  for (int it = 1; it <= 20; ++it) {
    step_to(it);
    ASSERT_EQ(stp.msource_elem(1, 3), -99.0) << "step " << it;
    ASSERT_EQ(stp.msource_share(1, 3), 0.0) << "step " << it;
  }
}

TEST_F(StepSources, OffWhenSourcesAreOff) {
  start();
  param.if_source = 0;
  stp.vsource_elem.fill(7.0);
  step_to(1);
  for (int ie = 1; ie <= dom.nea; ++ie) EXPECT_EQ(stp.vsource_elem(ie), 0.0);
}

struct Stop {
  const char* name;
  std::function<void()> change;  // applied after the start, before step 3
  const char* message;
};
void PrintTo(const Stop& s, std::ostream* os) { *os << s.name; }
const Stop kStops[] = {
    {"VsourceRatio", [] { src_sink.ss_time(1, 1) = 160.0, src_sink.ss_time(2, 1) = 1e3; },
     "STEP: rat out in vsource.th:"},
    {"MsourceRatio", [] { src_sink.ss_dt(3) = 40.0; }, "STEP: rat out in msource.th:"},
    {"VsinkRatio", [] { src_sink.ss_time(1, 2) = -100.0, src_sink.ss_time(2, 2) = 1e3; }, "STEP: rat out in vsink.th:"},
    {"VsourceSign", [] { src_sink.ss_th_value(3, 1, 2, 1) = -1.0; },
     "STEP: wrong sign vsource 3 3"},
    {"VsinkSign", [] { src_sink.ss_th_value(1, 1, 2, 2) = 0.5; }, "STEP: wrong sign vsink 3 1"},
};
class StepSourcesStop : public StepSources, public ::testing::WithParamInterface<Stop> {};
TEST_P(StepSourcesStop, Stops) {
  start();
  step_to(1);
  step_to(2);
  GetParam().change();
  const std::string m = abort_message([this] { step_to(3); });
  EXPECT_EQ(m.find(GetParam().message), 1u) << m;
}
INSTANTIATE_TEST_SUITE_P(Messages, StepSourcesStop, ::testing::ValuesIn(kStops),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(StepSources, EarlyEndNamesFileRecordAndStep) {
  start(kVsource, kMsource, "0 -1\n100 -3\n200 -5\n");
  for (int it = 1; it <= 4; ++it) step_to(it);
  const std::string m = abort_message([this] { step_to(5); });  // time 250 needs record 4
  EXPECT_NE(m.find("vsink.th"), std::string::npos) << m;
  EXPECT_NE(m.find("record 4 "), std::string::npos) << m;
  EXPECT_NE(m.find("at step 5"), std::string::npos) << m;
}

}  // namespace
