import { useState } from 'react'
import { ScrollView, StyleSheet, TextInput, View } from 'react-native'

import BigButton from '../components/BigButton'
import CheckRow from '../components/CheckRow'
import Panel from '../components/Panel'
import { COLORS, FONT, GAP, RADIUS, TARGET } from '../theme'

const FIRST_ITEMS = ['Water the plants', 'Call the garage', 'Buy coffee beans', 'Book the train']

/** A checklist: tick items off, add one, clear what is done. */
export default function ListScreen() {
  const [items, setItems] = useState(() => FIRST_ITEMS.map((label, id) => ({ id, label, done: id === 0 })))
  const [draft, setDraft] = useState('')

  const add = () => {
    const label = draft.trim()
    if (!label) return
    setItems((list) => [...list, { id: Date.now(), label, done: false }])
    setDraft('')
  }
  const toggle = (id) => setItems((list) => list.map((item) => (item.id === id ? { ...item, done: !item.done } : item)))
  const clearDone = () => setItems((list) => list.filter((item) => !item.done))

  return (
    <Panel title="To do">
      <ScrollView contentContainerStyle={styles.list}>
        {items.map((item) => (
          <CheckRow key={item.id} label={item.label} done={item.done} onToggle={() => toggle(item.id)} />
        ))}
      </ScrollView>
      <View style={styles.addRow}>
        <TextInput
          value={draft}
          onChangeText={setDraft}
          onSubmitEditing={add}
          placeholder="Something else…"
          placeholderTextColor={COLORS.muted}
          aria-label="New item"
          style={styles.input}
        />
        <BigButton label="Add" kind="accent" onPress={add} disabled={!draft.trim()} />
      </View>
      <BigButton label="Clear done" onPress={clearDone} disabled={!items.some((item) => item.done)} />
    </Panel>
  )
}

const styles = StyleSheet.create({
  list: { gap: GAP / 2 },
  addRow: { flexDirection: 'row', gap: GAP },
  input: {
    flex: 1,
    minHeight: TARGET,
    paddingHorizontal: GAP,
    borderRadius: RADIUS,
    backgroundColor: COLORS.row,
    color: COLORS.text,
    fontSize: FONT.body,
  },
})
