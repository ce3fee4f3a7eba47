#include "raster/Stroke.h"

#include "raster/FarGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "raster/CairoOwners.h"

namespace Brindle::Runtime::Raster {
namespace {

using Xpsom::LineCap;
using Xpsom::Point;

// Curves are flattened to within this many device pixels.
constexpr double flatness = 0.1;
// More pattern entries than this along one figure make a pattern finer than
// anything a page shows (or one whose lengths are lost against the figure's
// in floating point); the figure is then stroked solid rather than cut into
// millions of dashes.
constexpr std::size_t mostDashSteps = 1'000'000;
// Work items between two calls of checkContinue.
constexpr std::size_t itemsPerCheck = 4096;
// The points held against the job's budget at a time, beyond the outline's.
constexpr std::uint64_t pointsPerReservation = 4096;

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(Point a, double k) { return {a.x * k, a.y * k}; }
double Dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
double Cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double Length(Point a) { return std::hypot(a.x, a.y); }
Point Unit(Point a) {
    const double length = Length(a);
    return length > 0 ? a * (1 / length) : Point{1, 0};
}

// One figure as a polyline: segment i runs from points[i] to points[i + 1]
// and is stroked when stroked[i] is.
struct Polyline {
    std::vector<Point> points;
    std::vector<bool> stroked;
    bool closed = false;
};

// One run of stroke: a dash, or a stroked stretch between unstroked
// segments, or a whole closed figure.
struct StrokeRun {
    std::vector<Point> points;
    bool closed = false;
    LineCap startCap = LineCap::Flat;
    LineCap endCap = LineCap::Flat;
    Point direction{1, 0};  // the path's direction where the run lies, for runs of no length
    bool capped = true;     // cairo draws its caps
};


class Stroker {
public:
    Stroker(cairo_t* cr, const StrokeStyle& style, const std::function<void()>& checkContinue, MemoryBudget* budget)
        : cr(cr), style(style), half(style.width / 2), checkContinue(checkContinue), budget(budget) {
        double largest = 1, smallest = 1;
        UserScales(cr, largest, smallest);
        deviceScale = largest > 0 ? largest : 1;
        overlap = smallest > 0 ? 1 / smallest : half;
        PreparePattern();
    }

    void Draw(const Outline& outline) {
        source = &outline;
        allowance = outline.memory.Bytes() / BytesPerGeometryPoint;
        // Geometry past the range of cairo's coordinates is cut to the box
        // that the stroke can reach the clip from, as runs of its own.
        far = ReachesPastSafeRange(cr, outline);
        if (far) visible = VisibleDeviceBox(cr, StrokeReach(style) * deviceScale + 2);
        CutFigures(outline);
        if (runs.empty()) return;
        const bool split = ChooseCairoCaps();
        SetPen();
        std::vector<std::vector<Point>> shapes;
        std::vector<Point> dots;  // centres of round caps
        AddShapes(shapes, dots);
        // Two strokes of a translucent source would show where they
        // overlap: split bodies go through the coverage mask too.
        if (shapes.empty() && dots.empty() && !split) {
            StrokeBody();
            return;
        }
        StrokeThroughCoverage(outline, shapes, dots);
    }

private:
    // Each figure flattened and cut into runs; one whose dashes take too
    // many steps is cut as if solid.
    void CutFigures(const Outline& outline) {
        for (const OutlineFigure& figure : outline.figures) {
            const Polyline line = Flatten(figure);
            if (line.stroked.empty()) continue;
            figurePoints = line.points.size();
            if (!Cut(line, true)) Cut(line, false);
            figurePoints = 0;
        }
    }

    // cairo draws one kind of cap at every end. When all ends take the
    // same cap that cairo has, cairo draws them all; otherwise, with
    // dashes, cairo draws the dash cap on the dashes that have it at
    // both ends; the other runs get flat ends from cairo and their caps
    // are added as shapes. True when the body is then stroked in two
    // passes (the runs that cairo caps, and the others).
    bool ChooseCairoCaps() {
        std::optional<LineCap> common;
        bool uniform = true;
        for (const StrokeRun& run : runs) {
            if (run.closed) continue;
            for (const LineCap cap : {run.startCap, run.endCap}) {
                if (!common) common = cap;
                uniform = uniform && cap == *common;
            }
        }
        if (uniform && common && *common != LineCap::Triangle) cairoCaps = *common;
        else if (!uniform && dashedAny && style.dashCap != LineCap::Triangle) cairoCaps = style.dashCap;
        bool split = false;
        for (StrokeRun& run : runs) {
            run.capped = run.closed || (run.startCap == cairoCaps && run.endCap == cairoCaps);
            split = split || (!run.capped && cairoCaps != LineCap::Flat);
        }
        return split;
    }

    // cairo's pen: the width and the join; the dashes are cut here.
    void SetPen() {
        cairo_set_line_width(cr, style.width);
        cairo_set_dash(cr, nullptr, 0, 0);
        switch (style.join) {
        case Xpsom::LineJoin::Miter:
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_set_miter_limit(cr, std::max(1.0, style.miterLimit));
            break;
        case Xpsom::LineJoin::Bevel: cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL); break;
        case Xpsom::LineJoin::Round: cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND); break;
        }
    }

    // What cairo does not draw: the caps it leaves to us, and the part of a
    // miter past the limit that it would bevel.
    void AddShapes(std::vector<std::vector<Point>>& shapes, std::vector<Point>& dots) {
        for (const StrokeRun& run : runs) {
            AddCaps(run, shapes, dots);
            if (style.join == Xpsom::LineJoin::Miter) AddClippedMiters(run, shapes);
        }
    }

    // The body and the added shapes are united in one coverage mask, so
    // that a translucent brush does not show where they overlap. The
    // mask is kept to the stroke's own box: a group as large as the
    // page for every short line would cost more than the line. It is not
    // held against the job's memory budget: one byte a pixel, at most a
    // quarter of the surface it is drawn on (which is held), and only one
    // at a time, as nothing else is drawn while it lives.
    void StrokeThroughCoverage(const Outline& outline, std::vector<std::vector<Point>>& shapes,
                               const std::vector<Point>& dots) {
        const std::optional<Xpsom::Rect> box = OutlineBounds(outline);
        if (!box) return;  // no figure: nothing to stroke
        const Xpsom::Rect area = WithinClip(cr, Widened(*box, StrokeReach(style) + 2 * overlap));
        if (!(area.width > 0 && area.height > 0)) return;
        cairo_save(cr);
        cairo_new_path(cr);
        cairo_rectangle(cr, area.x, area.y, area.width, area.height);
        cairo_clip(cr);
        cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        StrokeBody();
        AppendShapes(shapes, dots);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
        cairo_pattern_t* coverage = cairo_pop_group(cr);
        cairo_mask(cr, coverage);
        cairo_pattern_destroy(coverage);
        cairo_restore(cr);
    }

    // The added shapes as cr's path, to be filled with the non-zero rule.
    void AppendShapes(std::vector<std::vector<Point>>& shapes, const std::vector<Point>& dots) {
        for (std::vector<Point>& shape : shapes) {
            // One winding direction for all, so that the non-zero rule
            // unites overlapping shapes instead of cancelling them.
            double area = 0;
            for (std::size_t i = 0; i < shape.size(); ++i) area += Cross(shape[i], shape[(i + 1) % shape.size()]);
            if (area < 0) std::reverse(shape.begin(), shape.end());
            cairo_move_to(cr, shape[0].x, shape[0].y);
            for (std::size_t i = 1; i < shape.size(); ++i) cairo_line_to(cr, shape[i].x, shape[i].y);
            cairo_close_path(cr);
        }
        for (const Point& centre : dots) {
            cairo_new_sub_path(cr);
            cairo_arc(cr, centre.x, centre.y, half, 0, 2 * std::numbers::pi);
            cairo_close_path(cr);
        }
    }

    // Without dashes the body is the outline itself, curves and all:
    // cairo strokes a curve faster than the polyline it would be cut into.
    enum class Runs { All, Capped, Uncapped };
    void SetBodyPath(Runs which) {
        cairo_new_path(cr);
        if (!dashedAny && !far) {
            // Without dashes all runs are capped alike, or cairo caps none.
            if (which != Runs::Uncapped)
                for (const OutlineFigure& figure : source->figures) AddBodyFigure(figure);
            return;
        }
        for (const StrokeRun& run : runs) {
            if ((which == Runs::Capped && !run.capped) || (which == Runs::Uncapped && run.capped)) continue;
            if (run.capped && cairoCaps == LineCap::Round && IsDot(run)) {
                // cairo draws a sub-path of no length with round caps as a dot.
                cairo_move_to(cr, run.points[0].x, run.points[0].y);
                cairo_line_to(cr, run.points[0].x, run.points[0].y);
                continue;
            }
            if (run.points.size() < 2) continue;
            cairo_move_to(cr, run.points[0].x, run.points[0].y);
            for (std::size_t i = 1; i < run.points.size(); ++i) cairo_line_to(cr, run.points[i].x, run.points[i].y);
            if (run.closed) cairo_close_path(cr);
        }
    }

    // The runs that cairo caps, then the others with flat ends.
    void StrokeBody() {
        cairo_set_line_cap(cr, cairoCaps == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                               : cairoCaps == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                              : CAIRO_LINE_CAP_BUTT);
        if (cairoCaps == LineCap::Flat) {
            SetBodyPath(Runs::All);
            cairo_stroke(cr);
            return;
        }
        SetBodyPath(Runs::Capped);
        cairo_stroke(cr);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        SetBodyPath(Runs::Uncapped);
        cairo_stroke(cr);
    }

    // The outline's reservation holds a point for each line and three for
    // each curve; a curve cut into steps for its dashes takes up to 4,096,
    // and every dash is a run of its own. What the runs so far and the
    // figure being cut hold (`points`) beyond the outline's own is held
    // against the job's budget, a few thousand points at a time, until the
    // stroke is drawn: the polylines and runs here, and cairo's path and
    // polygon made from the runs.
    void Hold(std::uint64_t points) {
        if (!budget || points <= allowance + held) return;
        const std::uint64_t more = (points - allowance - held + pointsPerReservation - 1) / pointsPerReservation *
                                   pointsPerReservation;
        reservations.push_back(budget->Reserve(more * BytesPerGeometryPoint,
                                               "a stroke flattened into more than " + std::to_string(points) +
                                                   " points"));
        held += more;
    }

    void Tick() {
        if (++items >= itemsPerCheck) {
            items = 0;
            if (checkContinue) checkContinue();
        }
    }

    // Dash lengths in the element's space; an odd count is read twice.
    void PreparePattern() {
        if (style.dashes.empty()) return;
        double total = 0;
        for (double dash : style.dashes) {
            if (!(dash >= 0) || !std::isfinite(dash)) return;  // not a pattern: solid
            pattern.push_back(dash * style.dashUnit);
            total += dash * style.dashUnit;
        }
        if (!(total > 0) || !std::isfinite(total)) {
            pattern.clear();
            return;
        }
        if (pattern.size() % 2) {
            const std::vector<double> once = pattern;
            pattern.insert(pattern.end(), once.begin(), once.end());
            total *= 2;
        }
        patternLength = total;
    }

    Polyline Flatten(const OutlineFigure& figure) {
        Polyline line;
        line.closed = figure.closed;
        line.points.push_back(figure.start);
        Point from = figure.start;
        for (const OutlinePiece& piece : figure.pieces) {
            if (piece.curve) {
                // Segments enough that the polyline stays within `flatness`
                // device pixels of the curve: the deviation of n equal steps
                // is at most 3/4 of the largest second difference over n².
                const Point d1 = from - piece.control1 * 2 + piece.control2;
                const Point d2 = piece.control1 - piece.control2 * 2 + piece.end;
                const double bend = std::max(Length(d1), Length(d2)) * deviceScale;
                const double wanted = std::ceil(std::sqrt(0.75 * bend / flatness));
                const auto add = [&](double t) {
                    const double u = 1 - t;
                    line.points.push_back(t == 1 ? piece.end
                                                 : from * (u * u * u) + piece.control1 * (3 * u * u * t) +
                                                       piece.control2 * (3 * u * t * t) + piece.end * (t * t * t));
                    line.stroked.push_back(piece.stroked);
                };
                if (pattern.empty() && wanted > 8 && !far) {
                    // Undashed, cairo strokes the curve itself and the
                    // polyline only gives the directions at the ends and
                    // joins: eight steps, and a short first and last one
                    // close to the tangents there, keep long geometries
                    // small.
                    add(1.0 / 64);
                    for (int i = 1; i < 8; ++i) add(i / 8.0);
                    add(63.0 / 64);
                    add(1);
                } else {
                    const int steps = static_cast<int>(std::clamp(std::isfinite(wanted) ? wanted : 1.0, 1.0, 4096.0));
                    Hold(runPoints + line.points.size() + static_cast<std::uint64_t>(steps));
                    for (int i = 1; i <= steps; ++i) add(i == steps ? 1.0 : static_cast<double>(i) / steps);
                }
            } else {
                line.points.push_back(piece.end);
                line.stroked.push_back(piece.stroked);
            }
            from = piece.end;
            Tick();
        }
        // The closing line of a closed figure is stroked.
        if (figure.closed && !(line.points.back() == line.points.front())) {
            line.points.push_back(line.points.front());
            line.stroked.push_back(true);
        }
        return line;
    }

    // Where the dash pattern stands: entry `index`, `left` of it still to go.
    struct PatternPlace {
        std::size_t index = 0;
        double left = std::numeric_limits<double>::infinity();
    };

    // Where the dash offset puts the pattern at a figure's start.
    PatternPlace PatternStart() const {
        PatternPlace place;
        double phase = std::fmod(style.dashOffset * style.dashUnit, patternLength);
        if (phase < 0) phase += patternLength;
        place.left = pattern[0];
        // Within one round of the pattern; rounding may leave a crumb.
        for (std::size_t guard = 0; phase > 0 && guard < 2 * pattern.size(); ++guard) {
            if (phase < place.left) {
                place.left -= phase;
                break;
            }
            phase -= place.left;
            place.index = (place.index + 1) % pattern.size();
            place.left = pattern[place.index];
        }
        return place;
    }

    // One figure being cut: the run in hand and the pattern's place.
    struct FigureCut {
        StrokeRun current;
        bool inRun = false;
        bool startsAtStart = false;  // the first run starts where the figure does
        Point direction{1, 0};
        PatternPlace place;  // without dashes always on
        std::size_t steps = 0;
        bool On() const { return place.index % 2 == 0; }
    };

    void BeginRun(FigureCut& cut, Point p, LineCap cap) {
        cut.current = StrokeRun{{p}, false, cap, LineCap::Flat, cut.direction};
        cut.inRun = true;
    }

    void FinishRun(FigureCut& cut, Point p, LineCap cap) {
        if (!(cut.current.points.back() == p)) cut.current.points.push_back(p);
        // A run's own storage and its caps count as one point more.
        runPoints += cut.current.points.size() + 1;
        Hold(runPoints + figurePoints);
        cut.current.endCap = cap;
        cut.current.direction = cut.direction;
        runs.push_back(std::move(cut.current));
        cut.current = StrokeRun{};
        cut.inRun = false;
        Tick();
    }

    // The runs that begin and end along one segment: at its start where
    // the stroke resumes or stops, and at each step of the pattern. False
    // when the figure's pattern has taken too many steps.
    bool CutSegment(FigureCut& cut, Point from, Point to, double length, bool stroked, bool first, bool dashed,
                    bool entering = false) {
        if (length > 0) cut.direction = Unit(to - from);
        if (!stroked && cut.inRun) FinishRun(cut, from, style.endCap);
        if (stroked && cut.On() && !cut.inRun) {
            BeginRun(cut, from, entering ? LineCap::Flat : style.startCap);
            if (first) cut.startsAtStart = true;
        }
        if (dashed) {
            double at = 0;
            while (at + cut.place.left <= length) {
                if (++cut.steps > mostDashSteps) return false;
                at += cut.place.left;
                const Point p = from + cut.direction * at;
                if (stroked) {
                    if (cut.On()) FinishRun(cut, p, style.dashCap);
                    else BeginRun(cut, p, style.dashCap);
                }
                cut.place.index = (cut.place.index + 1) % pattern.size();
                cut.place.left = pattern[cut.place.index];
                Tick();
            }
            cut.place.left -= length - at;
        }
        if (cut.inRun && !(cut.current.points.back() == to)) cut.current.points.push_back(to);
        return true;
    }

    // A stretch of the figure that cannot show: the run in hand ends where
    // it begins (its end, far outside the clip, takes no cap), and the dash
    // pattern moves on by its length.
    void Skip(FigureCut& cut, Point where, double length, bool dashed) {
        if (cut.inRun) FinishRun(cut, where, LineCap::Flat);
        if (!dashed || !(length > 0)) return;
        if (length < cut.place.left) {
            cut.place.left -= length;
            return;
        }
        length = std::fmod(length - cut.place.left, patternLength);
        cut.place.index = (cut.place.index + 1) % pattern.size();
        // Within one round of the pattern; rounding may leave a crumb.
        for (std::size_t guard = 0; guard < 2 * pattern.size() && length >= pattern[cut.place.index]; ++guard) {
            length -= pattern[cut.place.index];
            cut.place.index = (cut.place.index + 1) % pattern.size();
        }
        cut.place.left = std::max(0.0, pattern[cut.place.index] - length);
    }

    // A closed figure has no ends: the runs from `firstRun` on, the first
    // starting and the last ending at its start point, become one run over
    // it.
    void JoinOverStart(std::size_t firstRun) {
        if (runs.size() - firstRun == 1) {
            StrokeRun& whole = runs.back();
            whole.closed = true;
            if (whole.points.size() > 1 && whole.points.back() == whole.points.front()) whole.points.pop_back();
            return;
        }
        StrokeRun last = std::move(runs.back());
        runs.pop_back();
        StrokeRun& first = runs[firstRun];
        last.points.insert(last.points.end(), first.points.begin() + 1, first.points.end());
        last.endCap = first.endCap;
        first = std::move(last);
    }

    // Cuts one figure into runs: at unstroked segments, and at the gaps of
    // the dash pattern, which runs on along the whole figure (unstroked
    // segments included) and starts afresh with each figure.
    // False, with nothing added, when the dash pattern takes too many steps.
    bool Cut(const Polyline& line, bool tryDashes) {
        std::vector<double> lengths(line.stroked.size());
        // Far geometry: the share of each segment that can show (all of it otherwise).
        std::vector<std::optional<std::pair<double, double>>> shown(lengths.size(), std::pair{0.0, 1.0});
        double total = 0;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            lengths[i] = Length(line.points[i + 1] - line.points[i]);
            if (far) {
                Point a = line.points[i], b = line.points[i + 1];
                cairo_user_to_device(cr, &a.x, &a.y);
                cairo_user_to_device(cr, &b.x, &b.y);
                shown[i] = SegmentInBox(visible, a, b);
            }
            if (shown[i]) total += lengths[i] * (shown[i]->second - shown[i]->first);
        }
        const bool dashed = tryDashes && !pattern.empty() &&
                            total / patternLength * static_cast<double>(pattern.size()) <= mostDashSteps;
        dashedAny = dashedAny || dashed;

        const std::size_t firstRun = runs.size();
        FigureCut cut;
        if (dashed) cut.place = PatternStart();
        for (std::size_t segment = 0; segment < lengths.size(); ++segment) {
            Point from = line.points[segment], to = line.points[segment + 1];
            const double length = lengths[segment];
            if (!shown[segment]) {
                Skip(cut, from, length, dashed);
                continue;
            }
            const auto [t0, t1] = *shown[segment];
            const Point step = to - from;
            if (t0 > 0) {
                Skip(cut, from, length * t0, dashed);
                from = from + step * t0;
            }
            const Point end = t1 < 1 ? line.points[segment] + step * t1 : to;
            if (!CutSegment(cut, from, end, length * (t1 - t0), line.stroked[segment], segment == 0 && t0 == 0,
                            dashed, t0 > 0)) {
                runs.resize(firstRun);
                return false;
            }
            if (t1 < 1) Skip(cut, end, length * (1 - t1), dashed);
        }
        const bool endsAtEnd = cut.inRun;  // the last run ends where the figure does
        if (endsAtEnd) FinishRun(cut, line.points.back(), style.endCap);
        if (line.closed && cut.startsAtStart && endsAtEnd && runs.size() > firstRun) JoinOverStart(firstRun);
        return true;
    }

    // The direction in which the run leaves its start point (`fromStart`)
    // or arrives at its end point.
    static Point EndDirection(const StrokeRun& run, bool fromStart) {
        const std::size_t n = run.points.size();
        for (std::size_t i = 1; i < n; ++i) {
            const Point d = fromStart ? run.points[i] - run.points[0] : run.points[n - 1] - run.points[n - 1 - i];
            if (Length(d) > 0) return Unit(d);
        }
        return run.direction;
    }

    static double RunLength(const StrokeRun& run) {
        double length = 0;
        for (std::size_t i = 1; i < run.points.size(); ++i) length += Length(run.points[i] - run.points[i - 1]);
        return length;
    }

    // A cap at `end`, reaching out along `outward`. Square and triangle caps
    // reach back into the body a little (never past half the run) so that
    // no seam of partly covered pixels shows between cap and body.
    void AddCap(LineCap cap, Point end, Point outward, double reachBack, std::vector<std::vector<Point>>& shapes,
                std::vector<Point>& dots) const {
        const Point across{-outward.y * half, outward.x * half};
        const Point back = end - outward * reachBack;
        switch (cap) {
        case LineCap::Flat: break;
        case LineCap::Round: dots.push_back(end); break;
        case LineCap::Square: {
            const Point out = end + outward * half;
            shapes.push_back({back + across, out + across, out - across, back - across});
            break;
        }
        case LineCap::Triangle:
            shapes.push_back({back + across, end + across, end + outward * half, end - across, back - across});
            break;
        }
    }

    // One figure's stroked stretches as sub-paths. A closed figure with
    // unstroked segments starts after the first of them, so that a stretch
    // over its start point is one sub-path with a join there.
    void AddBodyFigure(const OutlineFigure& figure) {
        std::vector<OutlinePiece> pieces = figure.pieces;
        if (pieces.empty()) return;
        if (figure.closed && !(pieces.back().end == figure.start))
            pieces.push_back({false, {}, {}, figure.start, true});
        const std::size_t n = pieces.size();
        std::size_t first = 0;
        bool whole = figure.closed;
        for (std::size_t i = 0; i < n; ++i)
            if (!pieces[i].stroked) {
                whole = false;
                if (figure.closed) first = i + 1;
                break;
            }
        bool open = false;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (first + k) % n;
            const OutlinePiece& piece = pieces[i];
            if (!piece.stroked) {
                open = false;
                continue;
            }
            if (!open) {
                const Point from = i == 0 ? figure.start : pieces[i - 1].end;
                cairo_move_to(cr, from.x, from.y);
                open = true;
            }
            if (piece.curve)
                cairo_curve_to(cr, piece.control1.x, piece.control1.y, piece.control2.x, piece.control2.y, piece.end.x,
                               piece.end.y);
            else
                cairo_line_to(cr, piece.end.x, piece.end.y);
        }
        if (whole) cairo_close_path(cr);
    }

    static bool IsDot(const StrokeRun& run) {
        for (const Point& p : run.points)
            if (!(p == run.points[0])) return false;
        return !run.closed;
    }

    // cairo draws no square cap on a sub-path of no length (it has no
    // direction there); those, and every cap when cairo draws none, are
    // shapes.
    void AddCaps(const StrokeRun& run, std::vector<std::vector<Point>>& shapes, std::vector<Point>& dots) const {
        if (run.closed) return;
        if (run.capped && (cairoCaps != LineCap::Square || !IsDot(run))) return;
        const double reachBack = std::min({overlap, half, RunLength(run) / 2});
        const Point startDirection = EndDirection(run, true);
        const Point endDirection = EndDirection(run, false);
        AddCap(run.startCap, run.points.front(), startDirection * -1, reachBack, shapes, dots);
        AddCap(run.endCap, run.points.back(), endDirection, reachBack, shapes, dots);
    }

    // Where a miter join reaches beyond the limit, cairo draws a bevel; the
    // rest of the miter up to the limit (measured from the vertex, in half
    // widths) is added here, so that the corner is cut square across the
    // bisector at the limit.
    void AddClippedMiters(const StrokeRun& run, std::vector<std::vector<Point>>& shapes) {
        const double limit = std::max(1.0, style.miterLimit);
        const std::size_t n = run.points.size();
        if (n < 3 && !(run.closed && n >= 2)) return;
        // Distinct consecutive points only: a zero-length segment has no
        // direction to join.
        std::vector<Point> points;
        points.reserve(n);
        for (const Point& p : run.points)
            if (points.empty() || Length(p - points.back()) > 0) points.push_back(p);
        if (run.closed && points.size() > 1 && Length(points.back() - points.front()) == 0) points.pop_back();
        const std::size_t m = points.size();
        if (m < 3 && !run.closed) return;
        const std::size_t first = run.closed ? 0 : 1, last = run.closed ? m : m - 1;
        for (std::size_t i = first; i < last; ++i) {
            const Point vertex = points[i];
            const Point before = points[(i + m - 1) % m], after = points[(i + 1) % m];
            const Point d1 = Unit(vertex - before), d2 = Unit(after - vertex);
            const double turn = Cross(d1, d2), straight = Dot(d1, d2);
            // Straight on, or a full reversal whose outer side is undefined.
            if (std::fabs(turn) < 1e-9 || straight <= -1 + 1e-9) continue;
            const double ratio = std::sqrt(2 / (1 + straight));
            if (ratio <= limit) continue;  // cairo draws the whole miter
            const Point n1 = turn > 0 ? Point{d1.y, -d1.x} : Point{-d1.y, d1.x};
            const Point n2 = turn > 0 ? Point{d2.y, -d2.x} : Point{-d2.y, d2.x};
            const Point bisector = Unit(n1 + n2);
            const double reach = limit * half;
            const Point a = vertex + n1 * half, b = vertex + n2 * half;
            const double along1 = (reach - half * Dot(n1, bisector)) / Dot(d1, bisector);
            const double along2 = (reach - half * Dot(n2, bisector)) / -Dot(d2, bisector);
            if (!(along1 > 0 && along2 > 0) || !std::isfinite(along1) || !std::isfinite(along2)) continue;
            shapes.push_back({vertex, a, a + d1 * along1, b - d2 * along2, b});
            Tick();
        }
    }

    cairo_t* cr;
    const StrokeStyle& style;
    const double half;
    const std::function<void()>& checkContinue;
    MemoryBudget* budget;
    std::uint64_t allowance = 0;   // points the outline's reservation holds
    std::uint64_t held = 0;        // points held beyond them, in `reservations`
    std::uint64_t runPoints = 0;   // what the runs cut so far count as
    std::uint64_t figurePoints = 0;  // the polyline of the figure being cut
    std::vector<MemoryBudget::Reservation> reservations;
    double deviceScale = 1;
    double overlap = 0;
    std::vector<double> pattern;
    double patternLength = 0;
    std::vector<StrokeRun> runs;
    LineCap cairoCaps = LineCap::Flat;  // the cap cairo draws at every end
    const Outline* source = nullptr;
    bool far = false;     // the outline reaches past cairo's range: cut to `visible`
    DeviceBox visible;    // device pixels
    bool dashedAny = false;
    std::size_t items = 0;
};

}  // namespace

void DrawStroke(cairo_t* cr, const Outline& outline, const StrokeStyle& style,
                const std::function<void()>& checkContinue, MemoryBudget* budget) {
    if (!(style.width > 0) || !std::isfinite(style.width)) return;
    Stroker(cr, style, checkContinue, budget).Draw(outline);
}

double StrokeReach(const StrokeStyle& style) {
    // A square cap reaches half the width diagonally; a miter at most its
    // limit in half widths.
    const double half = style.width / 2;
    const double miter = style.join == Xpsom::LineJoin::Miter ? std::max(1.0, style.miterLimit) : 1.0;
    return half * std::max(miter, std::numbers::sqrt2);
}

}  // namespace Brindle::Runtime::Raster
