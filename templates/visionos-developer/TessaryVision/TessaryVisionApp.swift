import SwiftUI

/// The app: a window with the controls, and an immersive space around the person that the window opens.
@main
struct TessaryVisionApp: App {
    @State private var model = AppModel()

    var body: some Scene {
        WindowGroup(id: AppModel.controlsWindowID) {
            ControlsView()
                .environment(model)
        }
        .defaultSize(width: 520, height: 640)

        ImmersiveSpace(id: AppModel.immersiveSpaceID) {
            ImmersiveView()
                .environment(model)
                .onAppear {
                    model.immersiveSpaceState = .open
                }
                .onDisappear {
                    model.immersiveSpaceState = .closed
                }
        }
        .immersionStyle(selection: .constant(.mixed), in: .mixed)
    }
}
