// The abbreviated geometry syntax, read in one pass: a command letter, then
// as many groups of numbers as follow it (the letter may be left out when
// the same command repeats; after M the repeated pairs are lines).

#include "xpsom/GeometryParse.h"

#include <cmath>
#include <string>

#include "com/JobMemory.h"
#include "com/Status.h"
#include "xpsom/ValueParse.h"

namespace Brindle::Runtime::Xpsom {
namespace {

// Reads one abbreviated geometry into `geometry` in a single left-to-right pass; `current` is the
// point that relative commands add to, `reopen` marks that the last figure was just closed by Z,
// and `lastCubic` holds the second control point of a C or S just executed, for a following S to
// reflect.
class AbbreviatedReader {
public:
    AbbreviatedReader(std::string_view text, PointAllowance* allowance) : scanner(text), allowance(allowance) {}

    // A leading F sets the fill rule before any command: "F1" gives NonZero and "F0" EvenOdd;
    // without F the geometry keeps the EvenOdd default. Any other character after F fails.
    PathGeometry Read() {
        SkipSpace();
        if (Peek() == 'F') {
            scanner.Advance(1);
            SkipSpace();
            const char rule = Peek();
            if (rule != '0' && rule != '1') Error("F must be followed by 0 or 1");
            geometry.fillRule = rule == '1' ? FillRule::NonZero : FillRule::EvenOdd;
            scanner.Advance(1);
        }
        // The command in force: set by each letter, reused for numbers that follow without a
        // letter, and cleared by Z so that numbers straight after Z fail.
        char command = 0;
        while (!scanner.AtEnd()) {
            const char c = Peek();
            if (IsCommand(c)) {
                command = c;
                scanner.Advance(1);
                if (command == 'Z' || command == 'z') {
                    Close();
                    command = 0;
                    continue;
                }
            } else if (command == 0) {
                // Numbers before the first letter, or right after Z, have no command to repeat.
                Error("a command letter was expected");
            }
            // Runs once per group of arguments: "L 1,1 2,2" takes two turns of the loop, the
            // second with no letter read, and both append to the same PolyLineSegment.
            Execute(command);
            // After a move, further pairs without a letter are lines.
            if (command == 'M') command = 'L';
            if (command == 'm') command = 'l';
        }
        return std::move(geometry);
    }

private:
    static bool IsCommand(char c) {
        switch (c) {
        case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v': case 'C': case 'c':
        case 'Q': case 'q': case 'S': case 's': case 'A': case 'a': case 'Z': case 'z':
            return true;
        default:
            return false;
        }
    }

    // The character at the scanner's position, not consumed; '\0' past the end, which no command
    // or fill-rule test accepts.
    char Peek() {
        const std::size_t at = scanner.Position();
        return at < scanner.Text().size() ? scanner.Text()[at] : '\0';
    }
    void SkipSpace() { scanner.AtEnd(); }

    // Positions are reported from 1: a failure at the scanner's offset 0 says character 1.
    [[noreturn]] void Error(const std::string& what) {
        Fail(XPS_E_INVALID_MARKUP,
             "geometry does not parse at character " + std::to_string(scanner.Position() + 1) + ": " + what);
    }

    double Number() {
        const std::optional<double> value = scanner.Next();
        if (!value) Error("a number was expected");
        return *value;
    }
    // Both coordinates of a relative point are offsets from `current`, which Execute moves only
    // after all of a command's arguments are read; so "c 1,1 2,2 3,3" from (10,10) gives (11,11),
    // (12,12) and (13,13).
    Point PointArgument(bool relative) {
        const double x = Number();
        const double y = Number();
        return relative ? Point{current.x + x, current.y + y} : Point{x, y};
    }
    // Arc flags are read as numbers and must equal exactly 0 or 1; 0.5 or 2 fail.
    bool Flag() {
        const double value = Number();
        if (value != 0 && value != 1) Error("an arc flag must be 0 or 1");
        return value == 1;
    }

    // The figure that drawing commands append to. A drawing command before any M fails; after Z
    // the closed figure stays closed, and a new open, filled figure is started at its start point,
    // where Close left `current`.
    PathFigure& Figure() {
        if (geometry.figures.empty()) Error("a figure must start with M");
        if (reopen) {
            // A drawing command right after Z starts a new figure where the
            // closed one started.
            reopen = false;
            geometry.figures.push_back({current, false, true, {}});
        }
        return geometry.figures.back();
    }

    // Returns the points of the figure's last segment when that is already of this kind, else
    // those of a new one appended; this is how "L 1,1 H 5 V 7" becomes one PolyLineSegment of
    // three points. Segments made here are always stroked.
    template <class Segment>
    std::vector<Point>& PointsOf() {
        PathFigure& figure = Figure();
        if (figure.segments.empty() || !std::holds_alternative<Segment>(figure.segments.back()))
            figure.segments.emplace_back(Segment{});
        return std::get<Segment>(figure.segments.back()).points;
    }

    // Z twice in a row, or before any M, fails. Closing moves `current` back to the figure's start
    // and forgets any cubic control point, so an S after Z starts from the start point.
    void Close() {
        if (geometry.figures.empty() || reopen) Error("Z without a figure to close");
        PathFigure& figure = geometry.figures.back();
        figure.isClosed = true;
        current = figure.startPoint;
        reopen = true;
        lastCubic.reset();
    }

    // Lower-case letters are relative. Each case moves `current` to its end point, and the
    // allowance is then charged with the points the command stored.
    void Execute(char command) {
        const bool relative = command >= 'a' && command <= 'z';
        std::optional<Point> cubicControl;
        switch (command) {
        case 'M': case 'm': {
            // The first m of a geometry is absolute, as there is no current point yet: "m 5,5"
            // starts at (5,5), and a later "m 1,1" from there starts at (6,6). A new M also
            // cancels a pending reopen.
            const Point point = PointArgument(relative && !geometry.figures.empty());
            geometry.figures.push_back({point, false, true, {}});
            reopen = false;
            current = point;
            break;
        }
        case 'L': case 'l': {
            const Point point = PointArgument(relative);
            PointsOf<PolyLineSegment>().push_back(point);
            current = point;
            break;
        }
        case 'H': case 'h': {
            const double x = Number();
            const Point point{relative ? current.x + x : x, current.y};
            PointsOf<PolyLineSegment>().push_back(point);
            current = point;
            break;
        }
        case 'V': case 'v': {
            const double y = Number();
            const Point point{current.x, relative ? current.y + y : y};
            PointsOf<PolyLineSegment>().push_back(point);
            current = point;
            break;
        }
        // C reads all three points, S only the second control point and the end; both store three
        // points per curve.
        case 'C': case 'c': case 'S': case 's': {
            Point first;
            if (command == 'C' || command == 'c') {
                first = PointArgument(relative);
            } else {
                // The reflection of the previous curve's second control
                // point, or the current point after anything else.
                first = lastCubic ? Point{2 * current.x - lastCubic->x, 2 * current.y - lastCubic->y} : current;
            }
            const Point second = PointArgument(relative);
            const Point end = PointArgument(relative);
            std::vector<Point>& points = PointsOf<PolyBezierSegment>();
            points.push_back(first);
            points.push_back(second);
            points.push_back(end);
            current = end;
            // Only C and S set this; every other command leaves `cubicControl` empty, so an S
            // after an L, Q or A takes the current point as its first control point.
            cubicControl = second;
            break;
        }
        case 'Q': case 'q': {
            const Point control = PointArgument(relative);
            const Point end = PointArgument(relative);
            std::vector<Point>& points = PointsOf<PolyQuadraticBezierSegment>();
            points.push_back(control);
            points.push_back(end);
            current = end;
            break;
        }
        // Each arc is its own ArcSegment, never merged with its neighbours.
        case 'A': case 'a': {
            ArcSegment arc;
            const double rx = Number();
            const double ry = Number();
            // Negative radii are taken by magnitude: "A -5,3 ..." gives a size of 5 by 3.
            arc.size = {std::fabs(rx), std::fabs(ry)};
            arc.rotationAngle = Number();
            arc.isLargeArc = Flag();
            arc.sweepDirection = Flag() ? SweepDirection::Clockwise : SweepDirection::Counterclockwise;
            arc.point = PointArgument(relative);
            Figure().segments.emplace_back(arc);
            current = arc.point;
            break;
        }
        default:
            Error("unknown command");
        }
        // A cubic control point lasts only one command: after any other command `lastCubic` is
        // empty again.
        lastCubic = cubicControl;
        // Charges the points stored: 3 per C or S curve, 2 per Q, 1 for each M, L, H, V or A. The
        // allowance may throw here, ending the parse at the command that crossed the limit.
        if (allowance) allowance->Add(command == 'C' || command == 'c' || command == 'S' || command == 's' ? 3
                                        : command == 'Q' || command == 'q'                                 ? 2
                                                                                                           : 1);
    }

    NumberScanner scanner;
    PointAllowance* allowance;
    PathGeometry geometry;
    Point current;
    bool reopen = false;
    std::optional<Point> lastCubic;
};

// Appends `next`'s points to `last` when both are this kind with the same IsStroked; a stroked
// polyline of 2 points and one of 3 become one of 5. `next` is left as it was.
template <class Segment>
bool MergeInto(PathSegment& last, PathSegment& next) {
    auto* into = std::get_if<Segment>(&last);
    auto* from = std::get_if<Segment>(&next);
    if (!into || !from || into->isStroked != from->isStroked) return false;
    into->points.insert(into->points.end(), from->points.begin(), from->points.end());
    return true;
}

}  // namespace

PointAllowance::PointAllowance() : PointAllowance(MemoryBudgetFromEnvironment()) {}

// Two limits from one budget: per geometry by the fixed cost a point, per part by the size of a
// Point; a 1 GiB budget with a 16-byte Point allows 67,108,864 points in a part.
PointAllowance::PointAllowance(std::uint64_t budgetBytes)
    : budget(budgetBytes),
      perGeometry(budgetBytes / BytesPerGeometryPoint),
      perPart(budgetBytes / sizeof(Point)) {}

// Add calls this only once a limit is crossed, so when the geometry count is within its limit the
// part count is the one over. The budget is reported in whole MiB, rounded down.
void PointAllowance::Refuse() const {
    const std::string ofBudget =
        " the job's memory budget of " + std::to_string(budget >> 20) + " MiB (" + MemoryBudgetVariable + ")";
    if (geometry > perGeometry)
        Fail(E_OUTOFMEMORY, "a geometry of more than " + std::to_string(perGeometry) +
                                " points needs more than" + ofBudget + " to draw");
    Fail(E_OUTOFMEMORY, "the part's geometry holds more than " + std::to_string(perPart) +
                            " points, more than its tree may hold within" + ofBudget);
}

// The allowance, if given, is charged as the reader goes and may throw partway through the text.
PathGeometry ParseAbbreviatedGeometry(std::string_view text, PointAllowance* allowance) {
    PathGeometry geometry = AbbreviatedReader(text, allowance).Read();
    // Capacity left over from growing is returned: long geometries are the
    // bulk of a big page's tree.
    for (PathFigure& figure : geometry.figures)
        for (PathSegment& segment : figure.segments)
            std::visit(
                [](auto& s) {
                    // An ArcSegment holds a single point and no vector, so it is skipped.
                    if constexpr (!std::is_same_v<std::decay_t<decltype(s)>, ArcSegment>) s.points.shrink_to_fit();
                },
                segment);
    return geometry;
}

// Only the three point-list kinds merge; an ArcSegment, or any segment after one, is appended on
// its own. `segment` is moved into the figure when it is not merged.
void AppendSegment(PathFigure& figure, PathSegment segment) {
    if (!figure.segments.empty()) {
        PathSegment& last = figure.segments.back();
        if (MergeInto<PolyLineSegment>(last, segment) || MergeInto<PolyBezierSegment>(last, segment) ||
            MergeInto<PolyQuadraticBezierSegment>(last, segment))
            return;
    }
    figure.segments.push_back(std::move(segment));
}

}  // namespace Brindle::Runtime::Xpsom
