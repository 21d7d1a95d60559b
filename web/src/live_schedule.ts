// The live rule of `kviz play` (tools/kviz/src/live_schedule.cpp) and every
// live host (host/include/kivo/frame_timing.h, CatchUp), the same here: every frame goes to the plug-in once and in order, up to the one being
// heard, of which only the last is shown. Behind by more than the catch-up
// limit, catching up would only fall further behind, so it starts afresh near
// the heard frame, as after a seek; a seek renders a preroll of frames before
// its target unshown, so trails and smoothed levels are in place. It starts
// afresh only where that skips frames: a fresh start whose preroll reaches
// back to the next frame due would render the same frames, and lose only the
// plug-in's state.

export const kPrerollSeconds = 1.0;
export const kCatchUpSeconds = 1.0;

export interface RenderPlan {
  first: number;
  end: number; // frames [first, end), the last one shown
  restart: boolean; // init the plug-in afresh before `first`
}

export class FrameSchedule {
  private nextFrame = 0;
  private restartDue = true;
  private readonly preroll: number;
  private readonly catchUpLimit: number;

  constructor(preroll: number, catchUpLimit: number) {
    this.preroll = Math.max(preroll, 0);
    this.catchUpLimit = Math.max(catchUpLimit, 1);
  }

  static forRate(fps: number): FrameSchedule {
    return new FrameSchedule(Math.ceil(kPrerollSeconds * fps), Math.ceil(kCatchUpSeconds * fps));
  }

  seek(frame: number): void {
    frame = Math.max(frame, 0);
    this.nextFrame = Math.max(frame - this.preroll, 0);
    this.restartDue = true;
  }

  plan(heardFrame: number): RenderPlan {
    const behind = heardFrame - this.nextFrame;
    if (!this.restartDue && behind > this.catchUpLimit && behind > this.preroll) this.seek(heardFrame);
    const plan = { first: this.nextFrame, end: Math.max(this.nextFrame, heardFrame + 1), restart: this.restartDue };
    if (plan.end <= plan.first) return { ...plan, restart: false };
    this.restartDue = false;
    this.nextFrame = plan.end;
    return plan;
  }

  get next(): number {
    return this.nextFrame;
  }
}
