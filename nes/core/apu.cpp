// The sound unit: two pulse channels, the triangle, noise and the sample channel (DMC),
// driven by the frame counter, mixed by the console's non-linear mixer and averaged down
// to kSampleRate 16-bit samples for the sink.
#include "nes/core/internal.h"

#include <array>

namespace koru::nes {

namespace {

// CPU cycles per second. apuTick adds kSampleRate each cycle and emits one sample whenever the
// total passes this value, so samples come on average every kCpuClock / kSampleRate cycles.
constexpr int32_t kCpuClock = 1789773;

// Length counter loads, indexed by the top five bits of a channel's last register write (value >>
// 3, so 0 to 31).
constexpr uint8_t kLengths[32] = {10, 254, 20, 2,  40, 4,  80, 6,  160, 8,  60, 10, 14, 12, 26, 14,
                                  12, 16,  24, 18, 48, 20, 96, 22, 192, 24, 72, 26, 16, 28, 32, 30};
// Indexed by the 2-bit duty field; mixOutput tests bit dutyStep, and dutyStep runs 0 to 7.
constexpr uint8_t kDuty[4] = {0x02, 0x06, 0x1E, 0xF9};   // bit n: output of step n
// One triangle period; clockTriangle wraps step with & 31, so the level falls from 15 to 0 and
// rises back.
constexpr uint8_t kTriangle[32] = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                   0,  1,  2,  3,  4,  5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Noise timer reloads, chosen by the low nibble of $400E; apuPower starts from entry 0.
constexpr uint16_t kNoisePeriods[16] = {4, 8, 16, 32, 64, 96, 128, 160, 202, 254, 380, 508, 762, 1016, 2034, 4068};
// DMC periods in CPU cycles, chosen by the low nibble of $4010; clockDmc reloads period - 1
// because the tick that reaches zero is itself one cycle.
constexpr uint16_t kDmcPeriods[16] = {428, 380, 340, 320, 286, 254, 226, 214, 190, 160, 142, 128, 106, 84, 72, 54};

// The mixer's two curves, as tables over the summed channel levels.
constexpr auto kPulseMix = [] {
    std::array<float, 31> t{};
    // Entry 0 stays 0, so silence mixes to 0 without dividing by zero. Two pulses of at most 15
    // each give 31 entries; for example, i = 15 gives 95.52 / (541.9 + 100), which is about 0.149.
    for (int i = 1; i < 31; ++i) t[i] = static_cast<float>(95.52 / (8128.0 / i + 100.0));
    return t;
}();
constexpr auto kTndMix = [] {
    std::array<float, 203> t{};
    // The largest index is 3*15 + 2*15 + 127 = 202 (triangle, noise, DMC), hence 203 entries.
    for (int i = 1; i < 203; ++i) t[i] = static_cast<float>(163.67 / (24329.0 / i + 100.0));
    return t;
}();

// ---- Envelope, length and sweep units ----

template <typename Channel>
void clockEnvelope(Channel& c) {
    if (c.envStart) {
        c.envStart = false;
        c.envDecay = 15;
        c.envDivider = c.volume;
    } else if (c.envDivider == 0) {
        c.envDivider = c.volume;
        if (c.envDecay) --c.envDecay;
        else if (c.halt) c.envDecay = 15;
    } else {
        --c.envDivider;
    }
}

uint16_t sweepTarget(const Pulse& p, int index) {
    // For example, period 0x200 with shift 1 gives change 0x100: raising makes 0x300; negating
    // makes 0xFF for the first pulse and 0x100 for the second. Negative results clamp to 0.
    const int change = p.period >> p.sweepShift;
    if (!p.sweepNegate) return static_cast<uint16_t>(p.period + change);
    const int target = p.period - change - (index == 0 ? 1 : 0);   // the first pulse subtracts one more
    return static_cast<uint16_t>(target < 0 ? 0 : target);
}

// A pulse is silenced while its period is below 8 or its sweep would take it above $7FF.
void updateMuted(Pulse& p, int index) { p.muted = p.period < 8 || sweepTarget(p, index) > 0x7FF; }

void clockSweep(Pulse& p, int index) {
    // The period moves only when the divider has expired, the sweep is enabled, the shift is
    // nonzero and the pulse is not muted. muted is recomputed at once, so the new period is
    // checked.
    if (p.sweepDivider == 0 && p.sweepEnabled && p.sweepShift && !p.muted) {
        p.period = sweepTarget(p, index);
        updateMuted(p, index);
    }
    // sweepReload, set by the $4001/$4005 writes, restarts the divider even before it reaches
    // zero.
    if (p.sweepDivider == 0 || p.sweepReload) {
        p.sweepDivider = p.sweepPeriod;
        p.sweepReload = false;
    } else {
        --p.sweepDivider;
    }
}

void quarterFrame(Apu& a) {
    clockEnvelope(a.pulse[0]);
    clockEnvelope(a.pulse[1]);
    clockEnvelope(a.noise);
    Triangle& t = a.triangle;
    // $400B sets linearReload. It stays set while control is on, so the counter then reloads on
    // every quarter frame.
    if (t.linearReload) t.linear = t.linearPeriod;
    else if (t.linear) --t.linear;
    if (!t.control) t.linearReload = false;
}

void halfFrame(Apu& a) {
    for (int i = 0; i < 2; ++i) {
        Pulse& p = a.pulse[i];
        // Length counters stop at 0 and hold while halt (or the triangle's control) is set.
        if (p.length && !p.halt) --p.length;
        clockSweep(p, i);
    }
    if (a.triangle.length && !a.triangle.control) --a.triangle.length;
    if (a.noise.length && !a.noise.halt) --a.noise.length;
}

// The cycles of the frame counter's sequences on which something happens.
constexpr uint32_t kFrameEvents[] = {7457, 14913, 22371, 29828, 29829, 29830, 37281, 37282};

void clockFrameCounter(Apu& a) {
    ++a.frameCycle;
    // frameNext caches the next event cycle, so most ticks return here. A pending $4017 write
    // (resetDelay) forces the slow path every cycle.
    if (a.frameCycle != a.frameNext && a.resetDelay == 0) return;
    // The destructor runs on every exit below, including the early return. It sets frameNext to
    // the first event after the current frameCycle; after a restart to 0, that is 7457.
    struct NextEvent {
        Apu& a;
        ~NextEvent() {
            a.frameNext = 0;
            for (uint32_t c : kFrameEvents)
                if (c > a.frameCycle) {
                    a.frameNext = c;
                    break;
                }
        }
    } next{a};
    // The $4017 write takes effect 3 or 4 cycles later. The sequence restarts at cycle 0, and
    // five-step mode clocks both units at once.
    if (a.resetDelay > 0 && --a.resetDelay == 0) {
        a.frameCycle = 0;
        if (a.fiveStep) {
            quarterFrame(a);
            halfFrame(a);
        }
        return;
    }
    switch (a.frameCycle) {
        case 7457: quarterFrame(a); break;
        case 14913: quarterFrame(a); halfFrame(a); break;
        case 22371: quarterFrame(a); break;
        // Four-step mode raises the IRQ flag on three cycles in a row and restarts at 29830.
        // Five-step mode runs on to 37281 and restarts at 37282 without an IRQ.
        case 29828:
            if (!a.fiveStep && !a.irqInhibit) a.frameIrq = true;
            break;
        case 29829:
            if (!a.fiveStep) {
                quarterFrame(a);
                halfFrame(a);
                if (!a.irqInhibit) a.frameIrq = true;
            }
            break;
        case 29830:
            if (!a.fiveStep) {
                if (!a.irqInhibit) a.frameIrq = true;
                a.frameCycle = 0;
            }
            break;
        case 37281: quarterFrame(a); halfFrame(a); break;
        case 37282: a.frameCycle = 0; break;
    }
}

// ---- Channel timers ----

void clockPulse(Pulse& p) {
    // Called every other CPU cycle, so period p advances the 8-step waveform once every p + 1 of
    // those calls.
    if (p.timer == 0) {
        p.timer = p.period;
        p.dutyStep = (p.dutyStep + 1) & 7;
    } else {
        --p.timer;
    }
}

void clockTriangle(Triangle& t) {
    if (t.timer == 0) {
        t.timer = t.period;
        // Periods below 2 are inaudible and only click; the channel holds its level instead.
        if (t.length && t.linear && t.period >= 2) t.step = (t.step + 1) & 31;
    } else {
        --t.timer;
    }
}

void clockNoise(Noise& n) {
    if (n.timer == 0) {
        n.timer = n.period;
        // Bit 0 is XORed with bit 6 in mode 1, otherwise with bit 1. The result enters at bit 14,
        // keeping a 15-bit register; apuPower seeds it with 1, since all zeros would stay zero.
        const int feedback = (n.shift ^ (n.shift >> (n.mode ? 6 : 1))) & 1;
        n.shift = static_cast<uint16_t>(n.shift >> 1 | feedback << 14);
    } else {
        --n.timer;
    }
}

void dmcFetch(Machine& m) {
    Dmc& d = m.apu.dmc;
    // A byte is fetched only when the buffer is empty and bytes remain; each fetch adds 4 to
    // dmcStall.
    if (d.bufferFull || d.remaining == 0) return;
    d.buffer = cpuBusRead(m, d.address);
    d.bufferFull = true;
    m.apu.dmcStall += 4;
    // The address wraps from $FFFF to $8000.
    d.address = static_cast<uint16_t>(d.address == 0xFFFF ? 0x8000 : d.address + 1);
    if (--d.remaining == 0) {
        if (d.loop) {
            d.address = d.sampleAddress;
            d.remaining = d.sampleLength;
        } else if (d.irqEnabled) {
            d.irq = true;
        }
    }
}

void clockDmc(Machine& m) {
    Dmc& d = m.apu.dmc;
    if (d.timer > 0) {
        --d.timer;
        return;
    }
    d.timer = static_cast<uint16_t>(d.period - 1);
    if (!d.silence) {
        if (d.shift & 1) {
            // The output moves by 2 per bit within 7 bits. At 126 it does not rise, since 128
            // would overflow; at 1 it does not fall.
            if (d.output <= 125) d.output = static_cast<uint8_t>(d.output + 2);
        } else if (d.output >= 2) {
            d.output = static_cast<uint8_t>(d.output - 2);
        }
    }
    d.shift >>= 1;
    // bits == 0 (never from apuPower) counts as the end of a byte. After 8 bits the shift register
    // reloads from the buffer, or the channel goes silent; the fetch that follows refills the
    // buffer.
    if (d.bits == 0 || --d.bits == 0) {
        d.bits = 8;
        if (d.bufferFull) {
            d.shift = d.buffer;
            d.bufferFull = false;
            d.silence = false;
        } else {
            d.silence = true;
        }
    }
    dmcFetch(m);
}

float mixOutput(const Apu& a) {
    int pulses = 0;
    for (int i = 0; i < 2; ++i) {
        const Pulse& p = a.pulse[i];
        // A pulse adds its level only with a nonzero length, unmuted and on a duty bit of 1. The
        // level is the constant volume or the envelope's decay.
        if (p.length && !p.muted && (kDuty[p.duty] >> p.dutyStep & 1)) pulses += p.constant ? p.volume : p.envDecay;
    }
    // The triangle always adds its current step, so a stopped triangle keeps its level.
    const int triangle = kTriangle[a.triangle.step];
    const Noise& n = a.noise;
    // Noise sounds only while shift bit 0 is clear.
    const int noise = (n.length && !(n.shift & 1)) ? (n.constant ? n.volume : n.envDecay) : 0;
    return kPulseMix[pulses] + kTndMix[3 * triangle + 2 * noise + a.dmc.output];
}

void emitSample(Machine& m, float level) {
    Apu& a = m.apu;
    // Remove the mixer's constant offset (a high-pass of about 37 Hz).
    a.highPassOut = 0.9952f * (a.highPassOut + level - a.highPassPrev);
    a.highPassPrev = level;
    // The level is scaled and clamped into the int16 range. A full buffer goes to the sink through
    // apuFlush, which resets sampleCount.
    float v = a.highPassOut * 30000.0f;
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32768.0f) v = -32768.0f;
    m.samples[m.sampleCount++] = static_cast<int16_t>(v);
    if (m.sampleCount == static_cast<int>(sizeof m.samples / sizeof m.samples[0])) apuFlush(m);
}

}  // namespace

void apuPower(Machine& m) {
    Apu& a = m.apu;
    // Clearing everything first; only the nonzero starting values follow.
    a = {};
    a.noise.shift = 1;
    a.noise.period = kNoisePeriods[0];
    a.dmc.period = kDmcPeriods[0];
    a.dmc.bits = 8;
    a.dmc.silence = true;
    a.frameNext = kFrameEvents[0];
}

void apuReset(Machine& m) {
    // Writing 0 to $4015 zeroes every length counter and stops the sample; both IRQ flags are then
    // cleared.
    apuWrite(m, 0x4015, 0);
    m.apu.frameIrq = false;
    m.apu.dmc.irq = false;
}

void apuTick(Machine& m) {
    Apu& a = m.apu;
    clockFrameCounter(a);
    // The triangle and DMC run every CPU cycle; the pulses and noise run only on even cycles.
    clockTriangle(a.triangle);
    clockDmc(m);
    a.evenCycle = !a.evenCycle;
    if (a.evenCycle) {
        clockPulse(a.pulse[0]);
        clockPulse(a.pulse[1]);
        clockNoise(a.noise);
    }
    // Without a sink nothing is mixed or accumulated.
    if (!m.sound) return;
    // The pulses and noise move every other cycle; the mix is taken then and counted twice.
    if (a.evenCycle) {
        a.sum += 2 * mixOutput(a);
        a.sumCount += 2;
    }
    a.sampleClock += kSampleRate;
    // The emitted value is the mean of the mixes taken since the last sample, with sum and
    // sumCount restarted after it.
    if (a.sampleClock >= kCpuClock) {
        a.sampleClock -= kCpuClock;
        emitSample(m, a.sum / static_cast<float>(a.sumCount));
        a.sum = 0;
        a.sumCount = 0;
    }
}

void apuFlush(Machine& m) {
    // The sink is called only when one exists and samples are waiting; the count is cleared either
    // way.
    if (m.sound && m.sampleCount) m.sound(m.soundUser, m.samples, m.sampleCount);
    m.sampleCount = 0;
}

uint8_t apuReadStatus(Machine& m) {
    Apu& a = m.apu;
    uint8_t value = 0;
    if (a.pulse[0].length) value |= 0x01;
    if (a.pulse[1].length) value |= 0x02;
    if (a.triangle.length) value |= 0x04;
    if (a.noise.length) value |= 0x08;
    if (a.dmc.remaining) value |= 0x10;
    if (a.frameIrq) value |= 0x40;
    if (a.dmc.irq) value |= 0x80;
    // Reading clears only the frame IRQ. The DMC flag stays until a $4015 write or an $4010 write
    // with bit 7 clear.
    a.frameIrq = false;
    return value;
}

void apuWrite(Machine& m, uint16_t address, uint8_t value) {
    Apu& a = m.apu;
    if (address < 0x4008) {
        // Bit 2 picks the pulse and the low two bits the register; for example, $4006 is register
        // 2 of the second pulse.
        const int index = (address >> 2) & 1;
        Pulse& p = a.pulse[index];
        switch (address & 3) {
            case 0:
                p.duty = value >> 6;
                p.halt = value & 0x20;
                p.constant = value & 0x10;
                p.volume = value & 0x0F;
                break;
            case 1:
                p.sweepEnabled = value & 0x80;
                p.sweepPeriod = (value >> 4) & 7;
                p.sweepNegate = value & 0x08;
                p.sweepShift = value & 7;
                p.sweepReload = true;
                break;
            case 2: p.period = static_cast<uint16_t>((p.period & 0x700) | value); break;
            case 3:
                // The period has 11 bits: the low 8 come from register 2 and the top 3 from
                // register 3. The length loads only while the channel is enabled in $4015.
                p.period = static_cast<uint16_t>((p.period & 0xFF) | (value & 7) << 8);
                if (p.enabled) p.length = kLengths[value >> 3];
                p.dutyStep = 0;
                p.envStart = true;
                break;
        }
        // Every pulse write rechecks muted, since period and sweep settings both affect it.
        updateMuted(p, index);
        return;
    }
    switch (address) {
        case 0x4008:
            a.triangle.control = value & 0x80;
            a.triangle.linearPeriod = value & 0x7F;
            break;
        case 0x400A: a.triangle.period = static_cast<uint16_t>((a.triangle.period & 0x700) | value); break;
        case 0x400B:
            a.triangle.period = static_cast<uint16_t>((a.triangle.period & 0xFF) | (value & 7) << 8);
            if (a.triangle.enabled) a.triangle.length = kLengths[value >> 3];
            a.triangle.linearReload = true;
            break;
        case 0x400C:
            a.noise.halt = value & 0x20;
            a.noise.constant = value & 0x10;
            a.noise.volume = value & 0x0F;
            break;
        case 0x400E:
            a.noise.mode = value & 0x80;
            a.noise.period = kNoisePeriods[value & 0x0F];
            break;
        case 0x400F:
            if (a.noise.enabled) a.noise.length = kLengths[value >> 3];
            a.noise.envStart = true;
            break;
        case 0x4010:
            a.dmc.irqEnabled = value & 0x80;
            if (!a.dmc.irqEnabled) a.dmc.irq = false;
            a.dmc.loop = value & 0x40;
            a.dmc.period = kDmcPeriods[value & 0x0F];
            break;
        case 0x4011: a.dmc.output = value & 0x7F; break;
        // For example, value 2 starts the sample at $C080. In $4013, value 0 gives a 1-byte
        // sample.
        case 0x4012: a.dmc.sampleAddress = static_cast<uint16_t>(0xC000 + value * 64); break;
        case 0x4013: a.dmc.sampleLength = static_cast<uint16_t>(value * 16 + 1); break;
        case 0x4015:
            a.pulse[0].enabled = value & 0x01;
            a.pulse[1].enabled = value & 0x02;
            a.triangle.enabled = value & 0x04;
            a.noise.enabled = value & 0x08;
            if (!a.pulse[0].enabled) a.pulse[0].length = 0;
            if (!a.pulse[1].enabled) a.pulse[1].length = 0;
            if (!a.triangle.enabled) a.triangle.length = 0;
            if (!a.noise.enabled) a.noise.length = 0;
            a.dmc.irq = false;
            // Setting bit 4 restarts the sample only when no bytes remain, so a playing sample
            // continues; the first byte is fetched at once.
            if (!(value & 0x10)) {
                a.dmc.remaining = 0;
            } else if (a.dmc.remaining == 0) {
                a.dmc.address = a.dmc.sampleAddress;
                a.dmc.remaining = a.dmc.sampleLength;
                dmcFetch(m);
            }
            break;
        case 0x4017:
            a.fiveStep = value & 0x80;
            a.irqInhibit = value & 0x40;
            if (a.irqInhibit) a.frameIrq = false;
            // The delay depends on the parity of the CPU cycle count.
            a.resetDelay = (m.cpu.cycles & 1) ? 4 : 3;
            break;
    }
}

}  // namespace koru::nes
