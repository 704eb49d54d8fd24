object Test1: TOtherForm
  object Button1: TButton
  end
  object Memo1: TMemo
  end
end
