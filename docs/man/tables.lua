-- Pandoc filter for the manual pages: pandoc gives a table with wrapped cells the whole
-- 70 columns it takes a page to have, without the gaps between its columns; nine tenths
-- keep it within the 80 columns of a terminal.
function Table(t)
  for _, spec in ipairs(t.colspecs) do
    if type(spec[2]) == 'number' then spec[2] = spec[2] * 0.9 end
  end
  return t
end
