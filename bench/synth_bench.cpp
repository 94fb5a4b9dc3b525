// The MIDI synthesizer: voice mixing at 1, 8 and 64 voices in voice-samples per second, next to
// a bare scalar 8-bit interpolating accumulate loop over the same wave; the looped and one-shot
// render routines alone; and whole real files rendered with the default bank as the simulator
// renders them, as multiples of real time. The last two run on each render path (portable,
// SSE2, AVX2): the portable path is the scalar reference.
// SPDX-License-Identifier: GPL-2.0-or-later
#include <benchmark/benchmark.h>

#include <math.h>

#include <string>
#include <vector>

#include "authoring/dls_writer.h"
#include "authoring/soundbank_convert.h"
#include "codec/platform.h"
#include "host/content_session.h"
#include "midi/midi_codec.h"
#include "midi/midiplayer_internal.h"

namespace {

constexpr uint32_t WAVE_SAMPLES = 2048;      // one looped wave, a power of two
constexpr uint16_t BENCH_FRAME_SAMPLES = 25; // 1.25 ms frames, a common tempo's
constexpr uint16_t STEP_FRAMES = 4;
constexpr uint32_t STEP_SAMPLES = BENCH_FRAME_SAMPLES * STEP_FRAMES;

// A harmonic-rich wave as 8-bit signed samples, with one guard sample repeating the first.
std::vector<int8_t> bench_wave() {
    std::vector<int8_t> wave(WAVE_SAMPLES + 1);
    for (uint32_t i = 0; i < WAVE_SAMPLES; i++) {
        const double t = 2 * M_PI * i / WAVE_SAMPLES;
        wave[i] = (int8_t)lrint(70 * sin(8 * t) + 30 * sin(16 * t) + 20 * sin(24 * t));
    }
    wave[WAVE_SAMPLES] = wave[0];
    return wave;
}

// A bank image with one looped instrument at bank program 0, as the converter writes it.
std::vector<uint8_t> bench_bank_image() {
    const std::vector<int8_t> samples = bench_wave();
    kestrel::DlsWave wave;
    wave.data.assign(samples.begin(), samples.end());
    wave.sample.pitch_factor = kestrel::player_pitch_factor(wave.rate, 60, 0);
    wave.sample.looped = true;
    wave.sample.loop_start = 0;
    wave.sample.loop_length = WAVE_SAMPLES;
    kestrel::DlsRegion region;
    region.sample = wave.sample; // the player reads the region's own sample chunk
    kestrel::DlsInstrument piano;
    piano.regions.push_back(region);
    kestrel::DlsCollection collection;
    collection.instruments.push_back(piano);
    collection.waves.push_back(wave);
    return kestrel::dls_write(collection, kestrel::DlsLayout::Player);
}

// A player sounding `voices` sustained notes over the bench bank.
class SoundingPlayer {
  public:
    explicit SoundingPlayer(uint8_t voices) : image_(bench_bank_image()) {
        bank_ = (SoundBank*)MEM_ALLOC(sizeof(SoundBank));
        bank_load(bank_, image_.data());
        player_ = (MidiPlayer*)MEM_ALLOC(sizeof(MidiPlayer));
        midiplayer_init(player_, voices, nullptr, bank_);
        midiplayer_rewind(player_);
        player_->frames_per_tick = 1;
        player_->frame_samples = BENCH_FRAME_SAMPLES;
        for (uint8_t v = 0; v < voices; v++) {
            MidiEvent note = {};
            note.type = EVT_NOTE_ON;
            note.channel = v % 9; // melodic channels 1 to 9
            note.data = (uint16_t)(100 << 8 | (40 + v));
            midiplayer_dispatch_event(player_, 0, &note);
        }
        sounding_ = 0;
        for (uint8_t v = 0; v < voices; v++)
            sounding_ += voice_is_sounding(&player_->voices[v]);
    }
    // Voices that sound: the benchmark is meaningless unless all do.
    int sounding() const { return sounding_; }
    ~SoundingPlayer() {
        midiplayer_free(player_);
        bank_free(bank_);
    }
    MidiPlayer* player() { return player_; }
    const MidiVoice& voice(int i) const { return player_->voices[i]; }

  private:
    std::vector<uint8_t> image_;
    SoundBank* bank_;
    MidiPlayer* player_;
    int sounding_ = 0;
};

// Selects a render path (VOICE_PATH_) for one benchmark and restores the chosen one after it.
class RenderPath {
  public:
    explicit RenderPath(uint32_t path) : chosen_(voice_render_path()), ok_(voice_render_select_path(path)) {}
    ~RenderPath() { voice_render_select_path(chosen_); }
    // False when this machine lacks the path.
    bool ok() const { return ok_; }

  private:
    uint32_t chosen_;
    bool ok_;
};

const std::vector<int64_t> RENDER_PATHS = {VOICE_PATH_PORTABLE, VOICE_PATH_SSE2, VOICE_PATH_AVX2};

void BM_SynthMix(benchmark::State& state) {
    const uint8_t voices = (uint8_t)state.range(0);
    SoundingPlayer sounding(voices);
    if (sounding.sounding() != voices) {
        state.SkipWithError("not every voice sounds");
        return;
    }
    std::vector<int16_t> out(2 * STEP_SAMPLES);
    for (auto _ : state) {
        midiplayer_mix(sounding.player(), STEP_FRAMES, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["voice_samples_per_s"] =
        benchmark::Counter((double)state.iterations() * voices * STEP_SAMPLES, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynthMix)->Arg(1)->Arg(8)->Arg(64);

// The floor: per sample one interpolation between two 8-bit samples and one multiply-add into a
// 32-bit accumulator, the wave wrapped by a mask, for the same voices at the same increments.
void BM_BareInterpolatingLoop(benchmark::State& state) {
    const uint8_t voices = (uint8_t)state.range(0);
    SoundingPlayer sounding(voices);
    const std::vector<int8_t> wave = bench_wave();
    std::vector<uint32_t> phase(voices), increment(voices);
    for (uint8_t v = 0; v < voices; v++)
        increment[v] = sounding.voice(v).osc.increment;
    std::vector<int32_t> acc(STEP_SAMPLES);
    const uint32_t mask = (WAVE_SAMPLES << 14) - 1;
    for (auto _ : state) {
        for (uint8_t v = 0; v < voices; v++) {
            uint32_t p = phase[v];
            for (uint32_t i = 0; i < STEP_SAMPLES; i++) {
                const uint32_t k = p >> 14;
                const int32_t s0 = wave[k];
                const int32_t s1 = wave[k + 1];
                acc[i] += 1000 * ((s1 - s0) * (int32_t)((p >> 7) & 127) + s0 * 128);
                p = (p + increment[v]) & mask;
            }
            phase[v] = p;
        }
        benchmark::DoNotOptimize(acc.data());
    }
    state.counters["voice_samples_per_s"] =
        benchmark::Counter((double)state.iterations() * voices * STEP_SAMPLES, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareInterpolatingLoop)->Arg(1)->Arg(8)->Arg(64);

// The render routines alone on one path (range 0, a VOICE_PATH_) for the voices' increments of
// BM_SynthMix (range 1 voices), one step each. The one-shot wave repeats the bench wave to the
// longest length and starts over when a voice reaches its end.
void BM_VoiceRoutine(benchmark::State& state, bool looped) {
    const RenderPath path((uint32_t)state.range(0));
    const uint8_t voices = (uint8_t)state.range(1);
    if (!path.ok()) {
        state.SkipWithError("this machine lacks the path");
        return;
    }
    SoundingPlayer sounding(voices);
    std::vector<int8_t> wave = bench_wave();
    if (!looped)
        for (uint32_t i = (uint32_t)wave.size(); i < UINT16_MAX; i++)
            wave.push_back(wave[i % WAVE_SAMPLES]);
    std::vector<VoiceOscillator> oscs(voices);
    for (uint8_t v = 0; v < voices; v++) {
        VoiceOscillator& osc = oscs[v];
        osc = {};
        osc.sample = &osc.sample_ref;
        osc.sample_ref.data = wave.data();
        osc.sample_ref.length = (uint16_t)wave.size();
        osc.sample_ref.render = looped ? voice_render_looped : voice_render_oneshot;
        osc.loop_length = looped ? (int32_t)WAVE_SAMPLES : 0;
        osc.increment = sounding.voice(v).osc.increment;
        osc.amplitude = 1000;
        osc.env.state = ENV_SUSTAIN;
    }
    std::vector<int32_t> acc(STEP_SAMPLES);
    for (auto _ : state) {
        for (VoiceOscillator& osc : oscs) {
            osc.phase = osc.sample->render(&osc, acc.data(), STEP_SAMPLES);
            if (osc.env.state == ENV_IDLE) {
                osc.phase = 0;
                osc.env.state = ENV_SUSTAIN;
            }
        }
        benchmark::DoNotOptimize(acc.data());
    }
    state.counters["voice_samples_per_s"] =
        benchmark::Counter((double)state.iterations() * voices * STEP_SAMPLES, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_VoiceRoutine, looped, true)
    ->ArgNames({"path", "voices"})
    ->ArgsProduct({RENDER_PATHS, {8, 64}});
BENCHMARK_CAPTURE(BM_VoiceRoutine, oneshot, false)
    ->ArgNames({"path", "voices"})
    ->ArgsProduct({RENDER_PATHS, {8, 64}});

// Whole files with the default bank, block by block as the simulator plays them, on one render
// path (range 0).
void BM_SynthRealTime(benchmark::State& state, const char* file) {
    const RenderPath path((uint32_t)state.range(0));
    if (!path.ok()) {
        state.SkipWithError("this machine lacks the path");
        return;
    }
    kestrel::BankImage bank;
    std::string error;
    if (!bank.load_file(KESTREL_BINARY_DIR "/$default$.wbk", error)) {
        state.SkipWithError("the default bank is absent");
        return;
    }
    bank.install();
    kestrel::ContentSession session;
    if (session.load_file(std::string(KESTREL_CORPUS_DIR) + "/midi/" + file, error) !=
        kestrel::ContentSession::LoadResult::Loaded) {
        state.SkipWithError("the corpus file is absent");
        midi_codec_release_bank();
        return;
    }
    uint64_t samples = 0;
    for (auto _ : state) {
        session.reset();
        while (!session.render_block())
            samples += kestrel::SESSION_BLOCK_SAMPLES;
    }
    const double audio_seconds = (double)samples / CODEC_OUTPUT_RATE;
    state.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
    session.unload();
    midi_codec_release_bank();
}
BENCHMARK_CAPTURE(BM_SynthRealTime, ringtone, "ringtones/songs/FunToy8_sp.mid")
    ->Unit(benchmark::kMillisecond)
    ->ArgName("path")
    ->ArgsProduct({RENDER_PATHS});
BENCHMARK_CAPTURE(BM_SynthRealTime, gm_song, "openttd-openmsx/run_for_your_life.mid")
    ->Unit(benchmark::kMillisecond)
    ->ArgName("path")
    ->ArgsProduct({RENDER_PATHS});
BENCHMARK_CAPTURE(BM_SynthRealTime, piano, "pianobooster/01-ClairDeLaLune.mid")
    ->Unit(benchmark::kMillisecond)
    ->ArgName("path")
    ->ArgsProduct({RENDER_PATHS});

} // namespace
