import Observation
import SwiftUI

/// What the window and the immersive space share. The window changes it; the space follows.
@MainActor
@Observable
final class AppModel {
    static let controlsWindowID = "controls"
    static let immersiveSpaceID = "garden"

    enum ImmersiveSpaceState {
        case closed
        case inTransition
        case open
    }

    var immersiveSpaceState = ImmersiveSpaceState.closed

    /// Hours, 6 (sunrise) to 20 (sunset): where the sun stands over the garden and how warm its light is.
    var timeOfDay: Double = 10

    /// How many lanterns float above the garden.
    var lanternCount: Int = 5

    /// The name of the last thing the person tapped, shown in the window.
    var lastTapped: String?

    /// Tapping counts; the window shows the total.
    var taps: Int = 0

    func tapped(_ name: String) {
        lastTapped = name
        taps += 1
    }
}
